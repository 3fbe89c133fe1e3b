/*
 * Converts option texts to parsed values and back. Configuration maps and environment variables
 * both go through a descriptor's parser and then store, which replaces earlier values, so the
 * source applied last wins. The list functions write the held values as one text and split such a
 * text into names and raw values, which can be applied like any other map.
 */
#include "inferium/plugin/options/option_set.hpp"

#include <cstdlib>
#include <utility>

#include "inferium/level_zero/logger.hpp"

namespace inferium::plugin {

namespace {

level_zero::logger options_logger() {
  return level_zero::logger_with_level_of(level_zero::default_logger(), options_channel_name);
}

constexpr const char* null_registry_message = "An option set needs a registry";
constexpr const char* empty_value_message = "An option value must not be empty";
constexpr const char* environment_failure = "Environment variable ";
constexpr const char* environment_failure_middle = " holds a value that is not accepted: ";
constexpr const char* list_text_error = "Malformed option list text at offset ";

}  // namespace

option_set::option_set(std::shared_ptr<const option_registry> registry) : registry_(std::move(registry)) {
  // Tests the member, because the parameter of the same meaning has just been moved from.
  INFERIUM_CHECK(registry_ != nullptr, null_registry_message);
}

const option_registry& option_set::registry() const {
  INFERIUM_CHECK(registry_ != nullptr, null_registry_message);
  return *registry_;
}

void option_set::store(std::string name, option_value_pointer value) {
  // Keeping null out here is what lets option_list_to_text dereference every value without a test.
  INFERIUM_CHECK(value != nullptr, empty_value_message);
  values_[std::move(name)] = std::move(value);
}

void option_set::apply_string_map(const option_text_map& texts, option_mode context) {
  const option_registry& known = registry();
  const level_zero::logger log = options_logger();
  for (const auto& [name, text] : texts) {
    if (level_zero::logger_enabled(log, 4)) {
      level_zero::log_line(
          log, 4, level_zero::format_printf("Applying option %s = '%s'", name.c_str(), text.c_str()));
    }
    const option_descriptor descriptor = option_registry_find(known, name, context);
    option_value_pointer value = descriptor.parser(text);
    // Stored under the registered key, not the given name, so an alias and its target share one
    // entry. If a map holds both, the one later in key order wins: with A an alias of B, the text
    // of B stays.
    store(std::string(descriptor.key_text()), std::move(value));
  }
}

void option_set::visit_registry() {
  const option_registry& known = registry();
  const level_zero::logger log = options_logger();
  // The map is unordered, so when one variable fails to parse, which other options were already
  // stored is not defined.
  for (const auto& [name, descriptor] : known.descriptors) {
    const std::string variable(descriptor.env_var_name());
    if (variable.empty()) continue;
    const char* value = std::getenv(variable.c_str());
    // Null means the variable is not defined; a defined but empty one goes on to the parser.
    if (value == nullptr) continue;
    if (level_zero::logger_enabled(log, 4)) {
      level_zero::log_line(log, 4,
                           level_zero::format_printf("Option %s takes '%s' from environment variable %s",
                                                     name.c_str(), value, variable.c_str()));
    }
    option_value_pointer parsed;
    try {
      parsed = descriptor.parser(value);
    } catch (const core::general_error& error) {
      // The parser's message does not say where the text came from; name the variable.
      INFERIUM_THROW(environment_failure, variable, environment_failure_middle, error.what());
    }
    store(std::string(descriptor.key_text()), std::move(parsed));
  }
}

void option_set_apply_string_map(option_set& set, const option_text_map& texts, option_mode context) {
  set.apply_string_map(texts, context);
}

void option_set_visit_registry(option_set& set) { set.visit_registry(); }

std::string option_list_to_text(const option_set& set) {
  std::string out;
  bool first = true;
  // Entries come out in the hash map's order, so two sets with equal values may give different
  // texts; compare parsed maps rather than texts.
  for (const auto& [name, value] : set.values()) {
    if (!first) out.append(option_list_entry_separator);
    first = false;
    out.append(name).append(option_list_name_separator);
    for (const char c : value->option_value_to_text()) {
      // Escaping keeps a quote inside a value from ending it: a"b is written as a\"b.
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.append(option_list_value_end);
  }
  return out;
}

// Each pass reads one entry and leaves `at` on the next name. For A="x" B="y", the name ends at 1,
// the value starts at 3, i is 5 after the closing quote, and skipping the blank sets `at` to 6. An
// empty text gives an empty map.
option_text_map parse_option_list_text(std::string_view text) {
  option_text_map entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t name_end = text.find(option_list_name_separator, at);
    if (name_end == std::string_view::npos || name_end == at) INFERIUM_THROW(list_text_error, at);
    std::string name(text.substr(at, name_end - at));
    std::size_t i = name_end + option_list_name_separator.size();
    std::string value;
    bool closed = false;
    while (i < text.size()) {
      const char c = text[i++];
      if (c == '\\') {
        // A backslash takes the following character as it is, so one at the very end has nothing
        // to escape and is an error.
        if (i >= text.size()) INFERIUM_THROW(list_text_error, i);
        value.push_back(text[i++]);
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value.push_back(c);
      }
    }
    if (!closed) INFERIUM_THROW(list_text_error, i);
    // A repeated name keeps its last value.
    entries[std::move(name)] = std::move(value);
    if (i < text.size()) {
      if (text.substr(i, option_list_entry_separator.size()) != option_list_entry_separator) {
        INFERIUM_THROW(list_text_error, i);
      }
      i += option_list_entry_separator.size();
      // A separator must be followed by another entry, so a trailing blank is rejected.
      if (i >= text.size()) INFERIUM_THROW(list_text_error, i);
    }
    at = i;
  }
  return entries;
}

}  // namespace inferium::plugin
