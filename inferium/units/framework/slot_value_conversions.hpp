#pragma once
// Conversions of slot values that the units read as arrays of doubles (to 32-bit integers and to
// floats), the reader of a three-integer parameter, and the status and log instances that go with
// them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

// The slot's doubles in order, each truncated toward zero to int32; a value outside the int32
// range or NaN gives the most negative int32. An empty or missing slot gives an empty vector.
void config_ints_from_doubles(const slot_handle& slot, std::vector<std::int32_t>& out);
// The slot's doubles in order, each rounded to the nearest float (beyond the float range: an
// infinity of the value's sign).
void config_floats_from_doubles(const slot_handle& slot, std::vector<float>& out);

// Reads exactly three integers from the named slot into the destination. Any other count leaves
// the destination unchanged, logs the slot's name at the error level and answers false.
bool read_int3_parameter(unit_context& context, std::string_view slot_name, std::int32_t (&destination)[3]);

// The log message of a slot that does not hold three values.
inline constexpr std::string_view int3_count_message = "slot {} does not hold exactly three values";

template <class... Args>
unit_run_status make_error_status_6(const char* format, const Args&... args) {
  return make_error_status_with(-6, format, args...);
}

inline void log_with_two_double_lists(std::int32_t level, std::string_view tag, const char* format,
                                      joined_values<double> a, joined_values<double> b) {
  log_with_values(level, tag, format, a, b);
}

}  // namespace inferium::units
