/*
 * Turns a number into zero-filled text and prints one console line for a list option that the
 * grouping mode overrides; the two functions share no state.
 */
#include "inferium/plugin/program_build/dump_selection.hpp"

#include <iostream>
#include <sstream>

#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

std::string zero_padded_number_text(std::uint64_t value, std::uint64_t reference) {
  int digits = 1;
  // Each division by ten adds one digit: reference 120 passes through 12 and 1, so digits is 3 and
  // value 7 becomes 007.
  for (std::uint64_t r = reference / 10; r != 0; r /= 10) ++digits;
  std::ostringstream out;
  out.fill('0');
  out.width(digits);
  out << value;
  return out.str();
}

template <typename Option>
void trace_debug_option_value(const option_set& set) {
  const std::string value = get_typed_option<Option>(set);
  if (value.empty()) return;
  if (verbosity_level() < 2) return;
  const std::string mode = get_typed_option<layer_group_mode_option>(set);
  std::ostream& out = std::cout;
  out << trace_level_prefix(2);
  for (int i = 0; i < trace_indent_depth(); ++i) out << trace_pad_text;
  out << "option " << Option::key << " = " << value << " is overridden by the layer grouping mode " << mode;
  out << out.widen('\n');
  out.flush();
}

// The template body is visible only in this source, so another option type needs its own
// instantiation here to link.
template void trace_debug_option_value<layer_group_list_option>(const option_set& set);
template void trace_debug_option_value<layer_group_keep_list_option>(const option_set& set);

}  // namespace inferium::plugin
