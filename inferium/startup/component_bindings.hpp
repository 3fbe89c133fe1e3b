#pragma once
// Load-time bindings of the device-side components: each component has an even number of binding
// routines, and loading runs each routine twice, first to set the routine's tag slot, then to set
// its result slot; nine components own a mutex, made after their last binding.
//
// The components hold nothing beyond their bindings and mutexes: each routine returns the address
// of a datum of its own, and notes what it saw of its component's slots, so that the order of the
// sequence can be checked after load.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace inferium::startup {

inline constexpr std::size_t binding_component_count = 118;
inline constexpr std::size_t binding_routine_count = 430;

struct binding_component {
  std::size_t routine_count = 0;
  bool owns_mutex = false;
  std::size_t first_routine = 0;  // flat index of the component's first routine
};
const std::array<binding_component, binding_component_count>& binding_components();

using component_binding_routine = const void* (*)();
component_binding_routine binding_routine(std::size_t flat_index);

// What a routine saw of its own component when it ran: how many of the component's tag and result
// slots were set, and whether its own were.
struct binding_call_record {
  std::uint16_t flat_index = 0;
  std::uint8_t call = 0;  // 1 or 2
  std::uint8_t tag_slots_set = 0;
  std::uint8_t result_slots_set = 0;
  bool own_tag_set = false;
  bool own_result_set = false;
  bool mutex_present = false;
};
const std::vector<binding_call_record>& binding_call_records();

const void* binding_tag_slot(std::size_t flat_index);
const void* binding_result_slot(std::size_t flat_index);
const void* binding_tag_address(std::size_t flat_index);
// The value the routine returns on its second call.
const void* binding_routine_result(std::size_t flat_index);
// The component's mutex; null for a component without one or before it is made.
std::mutex* component_mutex(std::size_t component);

// Runs the whole sequence once; later calls do nothing.
void bind_device_components();

}  // namespace inferium::startup
