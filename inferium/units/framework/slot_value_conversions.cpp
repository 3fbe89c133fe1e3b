#include "inferium/units/framework/slot_value_conversions.hpp"

#include <cmath>
#include <limits>

namespace inferium::units {

namespace {

std::int32_t double_to_int32(double value) {
  // The processor's integer-indefinite value for what has no int32 form.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

float double_to_float(double value) {
  // Beyond the largest float plus half its unit in the last place, rounding gives an infinity.
  constexpr double limit = 0x1.ffffffp127;
  if (value >= limit) return std::numeric_limits<float>::infinity();
  if (value <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

void config_ints_from_doubles(const slot_handle& slot, std::vector<std::int32_t>& out) {
  out.clear();
  const std::vector<double>* values = slot_value_doubles(slot);
  if (!values) return;
  out.reserve(values->size());
  for (double value : *values) out.push_back(double_to_int32(value));
}

void config_floats_from_doubles(const slot_handle& slot, std::vector<float>& out) {
  out.clear();
  const std::vector<double>* values = slot_value_doubles(slot);
  if (!values) return;
  out.reserve(values->size());
  for (double value : *values) out.push_back(double_to_float(value));
}

bool read_int3_parameter(unit_context& context, std::string_view slot_name, std::int32_t (&destination)[3]) {
  std::vector<std::int32_t> values;
  config_ints_from_doubles(read_slot_by_name(context, slot_name), values);
  if (values.size() != 3) {
    if (unit_log_min_level() <= 4) log_with_text_view(4, {}, int3_count_message.data(), slot_name);
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) destination[i] = values[i];
  return true;
}

}  // namespace inferium::units
