#pragma once
// The typed log routines and status makers that the unit sources share, the joined views of value
// lists that their messages print, and small value routines (box overlap, slot arrays as 32-bit
// integers through 64 bits, splitting a text). Every routine formats with {fmt} replacement fields
// and writes through the support library's logger of the level: the tagged write for a non-empty
// tag, the plain write otherwise. Callers test the global minimum log level first.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

// A list printed element by element with the replacement field's own format specification and
// the separator between neighbours (nothing after the last).
template <class T>
struct joined_values {
  std::span<const T> values;
  std::string_view separator;
};
template <class T>
joined_values<T> join_values(const std::vector<T>& values, std::string_view separator) {
  return {std::span<const T>(values.data(), values.size()), separator};
}

// Formats a message from a runtime pattern. A pattern that does not fit its arguments gives the
// pattern itself with a note instead of raising the formatting library's error.
template <class... Args>
std::string format_unit_message(std::string_view pattern, const Args&... args) {
  try {
    return fmt::vformat(pattern, fmt::make_format_args(args...));
  } catch (const fmt::format_error& error) {
    return fmt::format("{} [message pattern does not fit its arguments: {}]", pattern, error.what());
  }
}

template <class... Args>
void log_with_values(std::int32_t level, std::string_view tag, std::string_view pattern,
                     const Args&... args) {
  write_unit_log(level, tag, format_unit_message(pattern, args...));
}

template <class... Args>
unit_run_status make_error_status_with(std::int32_t code, std::string_view pattern, const Args&... args) {
  return make_unit_status(code, format_unit_message(pattern, args...));
}

// ---- Log routines by argument list ----

inline void log_with_c_text(std::int32_t level, std::string_view tag, const char* format, const char* text) {
  log_with_values(level, tag, format, std::string_view(text ? text : ""));
}
inline void log_with_string(std::int32_t level, std::string_view tag, const char* format,
                            const std::string& text) {
  log_with_values(level, tag, format, text);
}
inline void log_with_text_view(std::int32_t level, std::string_view tag, const char* format,
                               std::string_view text) {
  log_with_values(level, tag, format, text);
}
inline void log_with_uint64(std::int32_t level, std::string_view tag, const char* format,
                            std::uint64_t value) {
  log_with_values(level, tag, format, value);
}
// One line listing texts joined with a separator.
void log_with_joined_texts(std::int32_t level, std::string_view tag, const char* format,
                           std::string_view separator, const std::vector<std::string>& texts);
inline void log_with_text_and_int(std::int32_t level, std::string_view tag, const char* format,
                                  const char* text, std::int32_t value) {
  log_with_values(level, tag, format, std::string_view(text ? text : ""), value);
}
inline void log_with_int(std::int32_t level, std::string_view tag, const char* format, std::int32_t value) {
  log_with_values(level, tag, format, value);
}
inline void log_with_double(std::int32_t level, std::string_view tag, const char* format, double value) {
  log_with_values(level, tag, format, value);
}
inline void log_with_two_doubles(std::int32_t level, std::string_view tag, const char* format, double a,
                                 double b) {
  log_with_values(level, tag, format, a, b);
}
inline void log_with_four_doubles(std::int32_t level, std::string_view tag, const char* format, double a,
                                  double b, double c, double d) {
  log_with_values(level, tag, format, a, b, c, d);
}
inline void log_with_int_and_doubles(std::int32_t level, std::string_view tag, const char* format,
                                     std::int32_t a, joined_values<double> list) {
  log_with_values(level, tag, format, a, list);
}
inline void log_with_two_bools(std::int32_t level, std::string_view tag, const char* format, bool a, bool b) {
  log_with_values(level, tag, format, a, b);
}
inline void log_with_uint_and_int(std::int32_t level, std::string_view tag, const char* format,
                                  std::uint32_t a, std::int32_t b) {
  log_with_values(level, tag, format, a, b);
}
inline void log_with_int_bool_int_int(std::int32_t level, std::string_view tag, const char* format,
                                      std::int32_t a, bool b, std::int32_t c, std::int32_t d) {
  log_with_values(level, tag, format, a, b, c, d);
}
inline void log_with_uint_and_two_double_lists(std::int32_t level, std::string_view tag, const char* format,
                                               std::uint32_t a, joined_values<double> b,
                                               joined_values<double> c) {
  log_with_values(level, tag, format, a, b, c);
}
inline void log_with_uint_and_double(std::int32_t level, std::string_view tag, const char* format,
                                     std::uint32_t a, double b) {
  log_with_values(level, tag, format, a, b);
}
inline void log_with_int_bool_int_int_bool(std::int32_t level, std::string_view tag, const char* format,
                                           std::int32_t a, bool b, std::int32_t c, std::int32_t d, bool e) {
  log_with_values(level, tag, format, a, b, c, d, e);
}
inline void log_with_joined_values(std::int32_t level, std::string_view tag, const char* format,
                                   joined_values<double> list) {
  log_with_values(level, tag, format, list);
}
inline void log_with_joined_integers(std::int32_t level, std::string_view tag, const char* format,
                                     joined_values<std::int64_t> list) {
  log_with_values(level, tag, format, list);
}

// ---- Status makers by code ----

template <class... Args>
unit_run_status make_error_status_2(const char* format, const Args&... args) {
  return make_error_status_with(-2, format, args...);
}
template <class... Args>
unit_run_status make_error_status_3(const char* format, const Args&... args) {
  return make_error_status_with(-3, format, args...);
}
template <class... Args>
unit_run_status make_error_status_7(const char* format, const Args&... args) {
  return make_error_status_with(-7, format, args...);
}
template <class... Args>
unit_run_status make_error_status_8(const char* format, const Args&... args) {
  return make_error_status_with(-8, format, args...);
}
template <class... Args>
unit_run_status make_error_status_9(const char* format, const Args&... args) {
  return make_error_status_with(-9, format, args...);
}

// The tag of a unit's trace, debug and warning lines: its source path's base name.
inline std::string_view unit_source_base_name(std::string_view source_path) {
  return source_base_name(source_path);
}

// ---- Value routines ----

// The area of the intersection of two boxes (x1, y1, x2, y2); 0 when they do not overlap.
double box_overlap(const double (&a)[4], const double (&b)[4]);

// The slot's doubles, each truncated toward zero to 64 bits (saturating; NaN gives 0) and kept as
// its low 32 bits.
void config_ints_from_doubles_via_int64(const slot_handle& slot, std::vector<std::int32_t>& out);

// The pieces of a text between the separators, in order (an empty text gives one empty piece).
void split_text_at(std::vector<std::string>& out, std::string_view text, char separator);

}  // namespace inferium::units

// joined_range_formatter: the element format applies to every element.
template <class T>
struct fmt::formatter<inferium::units::joined_values<T>> : fmt::formatter<T> {
  template <class Context>
  auto format(const inferium::units::joined_values<T>& list, Context& context) const {
    auto out = context.out();
    bool first = true;
    for (const T& value : list.values) {
      if (!first) out = std::copy(list.separator.begin(), list.separator.end(), out);
      first = false;
      context.advance_to(out);
      out = fmt::formatter<T>::format(value, context);
    }
    return out;
  }
};

namespace inferium::units {
template <class T>
using joined_range_formatter = fmt::formatter<joined_values<T>>;
}  // namespace inferium::units
