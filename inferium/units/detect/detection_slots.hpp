#pragma once
// Slot access of the detection units: the values a slot holds, read the way the units need them,
// and the binder that ties a unit's list of slot names to its slot-handle members.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

using slot_handle = std::shared_ptr<unit_entry>;

namespace detect_slots {

// A missing slot reads as false, 0, an empty text or an empty array.
bool flag(const slot_handle& slot);
std::int32_t int32(const slot_handle& slot);
// The slot's integer taken as an unsigned 32-bit value.
std::uint32_t uint32(const slot_handle& slot);
float real32(const slot_handle& slot);
double real64(const slot_handle& slot);
std::string text(const slot_handle& slot);
std::vector<double> doubles(const slot_handle& slot);
// The array an output slot fills; null when the slot is missing or holds no array.
std::vector<double>* array(const slot_handle& slot);
std::shared_ptr<unit_port> port(const slot_handle& slot);

}  // namespace detect_slots

// Splits a comma-separated list of slot names and pairs each name with the member that takes its
// handle. Pieces are trimmed of spaces at both ends (a piece of spaces only stays as it is); two
// commas in a row give an empty name, a comma at the end adds none.
class declared_slot_binder {
 public:
  declared_slot_binder(std::string_view names, std::initializer_list<slot_handle*> members);

  // Binds every declared name from the context and then forgets the names; logs the context's slot
  // names that no member takes, at level 3 under the tag. Always 0.
  unit_run_status bind_declared_slots(unit_context& context, std::string_view tag, std::string_view warning);

  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<slot_handle*> members_;
};

}  // namespace inferium::units
