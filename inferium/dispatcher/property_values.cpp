/*
 * Looks up names in the property lists a plugin reports and converts the performance mode between
 * its words and its enum. A lookup asks the plugin handle for a list property, converts the answer
 * to name entries and scans them. The mode's value traits call the read and print functions here,
 * so both directions use the same three names.
 */
#include "inferium/dispatcher/property_values.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_handle.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* bad_mode_word = "Unknown performance mode: ";
constexpr const char* bad_mode_number = "A performance mode value must be 1, 2 or 3, not ";
}  // namespace

bool property_name_list_contains(const std::vector<core::property_name_entry>& list,
                                 const std::string& name) {
  for (const core::property_name_entry& entry : list) {
    if (entry.name == name) return true;
  }
  return false;
}

std::vector<core::property_name_entry> plugin_property_name_list(const plugin_handle& plugin,
                                                                 const char* key) {
  // The entries are returned by value, so the caller's list does not depend on this local answer.
  const core::any_value answer = plugin.get_property(key, {});
  return core::any_as_property_name_list(answer);
}

bool plugin_lists_internal_property(const plugin_dispatcher*, const plugin_handle& plugin,
                                    const std::string& name) {
  return property_name_list_contains(plugin_property_name_list(plugin, internal_supported_properties_key),
                                     name);
}

std::shared_ptr<core::any_impl> make_any_holder_empty_string_list() {
  return core::make_any_holder_string_list();
}

std::shared_ptr<core::any_impl> make_any_holder_string_list_moved(std::vector<std::string>&& texts) {
  return core::make_any_holder_string_list(std::move(texts));
}

void read_words_into_list(std::istream& stream, std::vector<std::string>& list) {
  core::value_traits<std::vector<std::string>>::read(stream, list);
}

void read_mode_value(std::istream& stream, mode_value& value) {
  std::string word;
  // Extraction skips leading blanks and stops at the next one, leaving the rest of the stream
  // unread. If there is no word, the string stays empty, matches no name and ends in the error
  // below.
  stream >> word;
  if (word == mode_low_lag_name) {
    value = mode_value::low_lag;
  } else if (word == mode_high_yield_name) {
    value = mode_value::high_yield;
  } else if (word == mode_combined_yield_name) {
    value = mode_value::combined_yield;
  } else {
    INFERIUM_THROW(bad_mode_word, word);
  }
}

void print_mode_value(std::ostream& stream, mode_value value) {
  switch (value) {
    case mode_value::low_lag:
      stream << mode_low_lag_name;
      return;
    case mode_value::high_yield:
      stream << mode_high_yield_name;
      return;
    case mode_value::combined_yield:
      stream << mode_combined_yield_name;
      return;
  }
  // Reached when the enum holds a number outside its three names, which a cast or a
  // zero-initialised value can produce.
  INFERIUM_THROW(bad_mode_number, static_cast<std::int32_t>(value));
}

const mode_value& any_as_mode_value(const core::any_value& value) {
  const mode_value& mode = value.as<mode_value>();
  // An empty text leaves the holder's default, which names no mode.
  const auto number = static_cast<std::int32_t>(mode);
  // The range test relies on the enumerators being exactly 1 to 3, so a new mode must widen it
  // along with the reader and printer.
  if (number < 1 || number > 3) INFERIUM_THROW(bad_mode_word, core::any_as_string(value));
  return mode;
}

}  // namespace inferium::dispatcher

namespace inferium::core {
// The header declares this instantiation extern, so other translation units rely on the single
// definition emitted here.
template class any_holder<dispatcher::mode_value>;
}  // namespace inferium::core
