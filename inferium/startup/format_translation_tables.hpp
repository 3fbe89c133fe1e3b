#pragma once
// The device side's translation of tensor formats to the codes of its memory descriptions, and its
// short lists of formats and of codes.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "inferium/gfx/layout_names.hpp"

namespace inferium::startup {

using format_list = std::vector<gfx::layout_format>;
using code_list = std::vector<std::int32_t>;

// 60 entries {format, code}, in construction order; the formats are distinct.
const std::vector<std::pair<gfx::layout_format, std::int32_t>>& format_code_translation();
// The code a format translates to; empty for a format that is not a key.
std::optional<std::int32_t> translate_format_code(gfx::format_code format);

// The ten lists, in construction order: format lists 1, 3, 5, 8, 9 and code lists 2, 4, 6, 7, 10
// (by their position among the ten).
const format_list& plain_and_blocked_formats();  // 0, 2, 3, 22
const format_list& batch_blocked_formats();      // 0, 26, 27
const code_list& float_codes_first();            // 5, 4
const format_list& planar_formats();             // 0, 2
const code_list& float_codes_second();           // 5, 4
const code_list& integer_codes();                // four integer codes
const format_list& layout_name_formats();        // 0, 7, 6, 2
const format_list& feature_blocked_formats();    // 22, 23, 29, 45, 44
const code_list& float_codes_third();            // 5, 4
const code_list& float_and_integer_codes();      // 5, 4, 10

// Builds every table and list once, in the order above.
void build_format_translation_tables();

}  // namespace inferium::startup
