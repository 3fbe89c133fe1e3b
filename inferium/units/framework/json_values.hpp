#pragma once
// JSON values as the units read them (jsoncpp values): parsing a settings text into a result with
// a status, members by name, member names and texts. No operation raises.

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The value, or status -2 with a message that carries the reader's error text (an empty text is
// refused). Comments and trailing commas are allowed.
unit_result<Json::Value> parse_json_text(std::string_view text);
inline constexpr std::string_view json_parse_error_pattern = "settings JSON is unreadable: {}";
static_assert(json_parse_error_pattern.size() == 31);

inline unit_result<Json::Value> json_value_from_text(std::string_view text) { return parse_json_text(text); }
inline Json::Value json_value_init() { return Json::Value(); }
inline Json::Value json_value_copy(const Json::Value& value) { return value; }
inline void json_value_destroy(Json::Value& value) { value = Json::Value(); }
// The member of an object; null when the value is not an object or has no such member.
const Json::Value* json_member(const Json::Value& value, std::string_view name);
// The member names of an object in the parser's order; empty for other values.
std::vector<std::string> json_member_names(const Json::Value& value);
// The text of a string value; empty for other values.
std::optional<std::string> json_value_as_text(const Json::Value& value);

}  // namespace inferium::units
