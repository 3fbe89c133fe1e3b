#pragma once
// Slot values as the detection units read them: through the support library's slot-value calls,
// with the value a missing or foreign slot stands for (false, 0, an empty text or array).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units::detect_slots {

inline bool flag(const slot_handle& slot) {
  const bool* value = slot_value_bool(slot);
  return value && *value;
}
inline std::int32_t int32(const slot_handle& slot) {
  const std::int32_t* value = slot_value_int(slot);
  return value ? *value : 0;
}
inline float real32(const slot_handle& slot) {
  const float* value = slot_value_float(slot);
  return value ? *value : 0.0f;
}
inline double real64(const slot_handle& slot) {
  const double* value = slot_value_double(slot);
  return value ? *value : 0.0;
}
inline std::string text(const slot_handle& slot) {
  const std::string* value = slot_value_text(slot);
  return value ? *value : std::string();
}
// A copy of the slot's array of doubles.
inline std::vector<double> doubles(const slot_handle& slot) {
  const std::vector<double>* value = slot_value_doubles(slot);
  return value ? *value : std::vector<double>();
}
// The array an output slot fills; null when the slot cannot hold one.
inline std::vector<double>* array(const slot_handle& slot) { return slot_value_doubles(slot); }
inline std::shared_ptr<unit_port> port(const slot_handle& slot) { return slot_value_object(slot).lock(); }

}  // namespace inferium::units::detect_slots
