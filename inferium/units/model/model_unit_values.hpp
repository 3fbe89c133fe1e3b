#pragma once
// Routines the model units share: conversions of slot doubles to unsigned 64-bit values, the
// property values they set on the engine (the six-valued device mode and a one-word text), the
// setter of one device property, and checks that turn a failed status into the framework's error.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_holder.hpp"
#include "inferium/core/any_value.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

// The device mode the model unit sets on its device: one of -1 to 4, each printed by its name.
struct mode_value {
  std::int32_t value = 0;
  friend bool operator==(const mode_value&, const mode_value&) = default;
};

// Names of the modes -1, 0, 1, 2, 3 and 4, in that order.
inline constexpr std::string_view mode_names[] = {"MODE_OFF", "MODE_AUTO", "MODE_LOWLAG",
                                                  "MODE_STD", "MODE_FAST", "MODE_BULK"};
static_assert(mode_names[0].size() == 8 && mode_names[1].size() == 9 && mode_names[2].size() == 11 &&
              mode_names[3].size() == 8 && mode_names[4].size() == 9 && mode_names[5].size() == 9);

// A text property that reads one whitespace-delimited word.
struct property_word {
  std::string text;
  friend bool operator==(const property_word&, const property_word&) = default;
};

// Reads one word and sets the mode it names (exact, case-sensitive); any other word raises the
// engine's general error naming it.
void parse_mode_name(std::istream& in, std::int32_t& mode);
// Writes the mode's name; a value outside -1 to 4 raises the engine's general error.
void print_mode_name(std::ostream& out, std::int32_t mode);

// A double as an unsigned 64-bit value: values of 2^63 or more as (value - 2^63) with the top bit
// set, smaller ones truncated toward zero. Values the conversion cannot hold are made defined:
// negative values and NaN give 0, values of 2^64 or more give the largest value.
std::uint64_t uint64_from_double(double value);
// Replaces the contents of `out` by the converted values.
void config_uint64s_from_doubles(const std::vector<double>& values, std::vector<std::uint64_t>& out);

// Sets one property of one device on the core.
void set_device_property(const dispatcher::core_handle& core, const std::string& device_name,
                         const std::string& property_name, core::any_value value);

std::string to_string_via_stream(const char* text);
core::layout layout_from_c_string(const char* text);

// Returns for a status of 0 or more; a negative status raises the framework's error with the place.
void check_status_or_throw(unit_run_status status, const source_location_record& location);

}  // namespace inferium::units

namespace inferium::core {

template <>
struct value_traits<units::mode_value> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const units::mode_value& mode) {
    units::print_mode_name(out, mode.value);
  }
  static void read(std::istream& in, units::mode_value& mode) { units::parse_mode_name(in, mode.value); }
  static bool equal(const units::mode_value& a, const units::mode_value& b) { return a == b; }
};

template <>
struct value_traits<units::property_word> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const units::property_word& word) { out << word.text; }
  static void read(std::istream& in, units::property_word& word) {
    word.text.clear();
    in >> word.text;
  }
  static bool equal(const units::property_word& a, const units::property_word& b) { return a == b; }
};

}  // namespace inferium::core
