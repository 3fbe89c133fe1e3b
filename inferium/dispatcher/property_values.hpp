#pragma once
// Property values the dispatcher exchanges with plugins: property-name lists and membership,
// text-list holders, and the three-valued performance mode with its text form.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"

namespace inferium::dispatcher {

class plugin_handle;
class plugin_dispatcher;

// True when an entry's name equals the text.
bool property_name_list_contains(const std::vector<core::property_name_entry>& list, const std::string& name);
// The plugin's answer for the list property `key`, asked with no arguments.
std::vector<core::property_name_entry> plugin_property_name_list(const plugin_handle& plugin,
                                                                 const char* key);
// Whether the plugin's internal supported-properties list holds `name`.
bool plugin_lists_internal_property(const plugin_dispatcher* dispatcher, const plugin_handle& plugin,
                                    const std::string& name);

std::shared_ptr<core::any_impl> make_any_holder_empty_string_list();
std::shared_ptr<core::any_impl> make_any_holder_string_list_moved(std::vector<std::string>&& texts);

// Appends one element per blank-delimited word; blanks at the end add no empty element.
void read_words_into_list(std::istream& stream, std::vector<std::string>& list);

// Performance mode: the value type of the performance-mode property.
enum class mode_value : std::int32_t { low_lag = 1, high_yield = 2, combined_yield = 3 };

// Reads one word; only the exact names of the three values are accepted, anything else is a
// general error naming the word.
void read_mode_value(std::istream& stream, mode_value& value);
// Writes the name of the value, honouring the stream's width and fill; another number is a
// general error.
void print_mode_value(std::ostream& stream, mode_value value);

// The held mode; a held text is read with read_mode_value, and an empty one is an error too.
const mode_value& any_as_mode_value(const core::any_value& value);

}  // namespace inferium::dispatcher

namespace inferium::core {
template <>
struct value_traits<dispatcher::mode_value> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, dispatcher::mode_value value) {
    dispatcher::print_mode_value(out, value);
  }
  static void read(std::istream& in, dispatcher::mode_value& value) {
    dispatcher::read_mode_value(in, value);
  }
  static bool equal(dispatcher::mode_value a, dispatcher::mode_value b) { return a == b; }
};
extern template class any_holder<dispatcher::mode_value>;
}  // namespace inferium::core
