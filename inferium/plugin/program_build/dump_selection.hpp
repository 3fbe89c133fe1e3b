#pragma once
// Numbered names of dump files and the warning about debug list options that the selected
// layer-grouping mode overrides. The selection of numbered items by an option text is
// option_text_selects_id (options/program_options.hpp).

#include <cstdint>
#include <string>

#include "inferium/plugin/options/program_options.hpp"

namespace inferium::plugin {

class option_set;

// value in decimal, left-padded with '0' to the digit count of reference (0 to 9: one digit);
// a longer value is written whole.
std::string zero_padded_number_text(std::uint64_t value, std::uint64_t reference);

// Level-2 warning naming a set list option together with the layer-grouping mode; nothing is
// written for an empty value. Instances exist for layer_group_list_option and
// layer_group_keep_list_option.
template <typename Option>
void trace_debug_option_value(const option_set& set);

}  // namespace inferium::plugin
