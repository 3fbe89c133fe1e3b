#pragma once
// The check the small host units make before they touch a slot's value: a slot that the context
// does not hold, or that cannot hold a value of the kind the unit reads or writes, fails the
// operation with -9 naming the slot, instead of being dereferenced.

#include <string_view>

#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

inline constexpr const char* missing_slot_pattern = "slot {} is missing or holds no value of its kind";

inline unit_run_status missing_slot_status(std::string_view name) {
  return make_error_status_9(missing_slot_pattern, name);
}

}  // namespace inferium::units
