#include "inferium/units/framework/json_values.hpp"

#include <memory>

#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

unit_result<Json::Value> parse_json_text(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  bool parsed = false;
  if (text.empty()) {
    errors = "empty text";
  } else {
    try {
      parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& error) {
      errors = error.what();
    }
  }
  if (parsed) return unit_result<Json::Value>::success(std::move(value));
  return unit_result<Json::Value>::failure(make_error_status_with(-2, json_parse_error_pattern, errors));
}

const Json::Value* json_member(const Json::Value& value, std::string_view name) {
  if (!value.isObject()) return nullptr;
  return value.find(name.data(), name.data() + name.size());
}

std::vector<std::string> json_member_names(const Json::Value& value) {
  if (!value.isObject()) return {};
  return value.getMemberNames();
}

std::optional<std::string> json_value_as_text(const Json::Value& value) {
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

}  // namespace inferium::units
