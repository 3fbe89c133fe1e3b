#pragma once
// The entry points with plain arguments: each resolves the names it is given through the support
// library's name table, forwards to one operation of the process-wide state, and counts the
// failures of each caller handle, so that a handle whose calls keep failing is refused submissions
// until a value is set for it again.

#include <cstdint>
#include <string_view>

#include "inferium/units/framework/api_state.hpp"
#include "inferium/units/framework/unit_entry_points.h"

namespace inferium::units {

// Failures of a handle above which entry_submit refuses it.
inline constexpr std::int64_t submit_failure_limit = 5;
inline constexpr std::string_view version_text = "2026.1.0-inferium-dev";
static_assert(version_text.size() == 21);

enum class by_name_operation { select, enable, disable, forget };
enum class pairs_operation { set, add };
enum class record_operation { add, remove };

template <by_name_operation Op>
std::int32_t entry_by_name(std::uint64_t handle, const char* name);
std::int32_t entry_set_value(std::uint64_t handle, const char* name, const inferium_units_value& value);
template <pairs_operation Op>
std::int32_t entry_set_pairs(std::uint64_t handle, const inferium_units_pair_record* first);
bool entry_submit(std::uint64_t handle, const inferium_units_submit_record& first,
                  const inferium_units_submit_record& second);
template <record_operation Op>
std::int32_t entry_register_record(std::uint64_t handle, const inferium_units_named_record& record);
std::int32_t entry_query(std::uint64_t handle, const char* name);
std::int64_t entry_forward(std::uint64_t handle);
std::int32_t entry_list_names(char* buffer, std::uint64_t* length);
void entry_get_version(std::int32_t* major, std::int32_t* minor, std::int32_t* patch);
// Splits a version text at '.' and parses the first three parts as strtol does (0 for a part
// without digits or a missing one).
void parse_version_text(std::string_view text, std::int32_t* major, std::int32_t* minor, std::int32_t* patch);
const char* entry_code_text(std::int32_t code);

}  // namespace inferium::units
