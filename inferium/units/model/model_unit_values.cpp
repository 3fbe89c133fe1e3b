#include "inferium/units/model/model_unit_values.hpp"

#include <cmath>
#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::units {

namespace {

constexpr char values_source_path[] = "inferium/units/model/model_unit_values.cpp";
constexpr std::string_view unknown_mode_prefix = "not a device mode name: ";
constexpr std::string_view unknown_mode_value_message = "device mode value outside the six modes";

}  // namespace

void parse_mode_name(std::istream& in, std::int32_t& mode) {
  std::string word;
  in >> word;
  for (std::size_t i = 0; i < std::size(mode_names); ++i) {
    if (word == mode_names[i]) {
      mode = static_cast<std::int32_t>(i) - 1;
      return;
    }
  }
  core::throw_general_error(values_source_path, __LINE__, std::string(unknown_mode_prefix) + word);
}

void print_mode_name(std::ostream& out, std::int32_t mode) {
  if (mode < -1 || mode > 4) {
    core::throw_general_error(values_source_path, __LINE__, std::string(unknown_mode_value_message));
  }
  out << mode_names[mode + 1];
}

std::uint64_t uint64_from_double(double value) {
  constexpr double two_to_63 = 9223372036854775808.0;
  constexpr double two_to_64 = 18446744073709551616.0;
  // A plain conversion of a negative, NaN or too large double is undefined: give it a value.
  if (!(value >= 0.0)) return 0;
  if (value >= two_to_64) return UINT64_MAX;
  if (value >= two_to_63) return static_cast<std::uint64_t>(value - two_to_63) | (std::uint64_t{1} << 63);
  return static_cast<std::uint64_t>(value);
}

void config_uint64s_from_doubles(const std::vector<double>& values, std::vector<std::uint64_t>& out) {
  out.clear();
  out.reserve(values.size());
  for (double value : values) out.push_back(uint64_from_double(value));
}

void set_device_property(const dispatcher::core_handle& core, const std::string& device_name,
                         const std::string& property_name, core::any_value value) {
  core::property_map properties;
  properties.emplace(property_name, std::move(value));
  dispatcher::core_set_property(core, device_name, properties);
}

std::string to_string_via_stream(const char* text) {
  std::ostringstream out;
  out << text;
  return out.str();
}

core::layout layout_from_c_string(const char* text) { return core::layout_parse(std::string(text)); }

void check_status_or_throw(unit_run_status status, const source_location_record& location) {
  if (status >= 0) return;
  throw_unit_error(fmt::format("support library call failed with {}", unit_status_to_text(status)), location);
}

}  // namespace inferium::units
