#pragma once
// The device-side primitive types that the library registers by name when it is loaded, each with
// the identity handle that primitives of the type store, and the statics that stand among the
// registrations.
//
// Each type's identity is the address of a tag object of its own. The second device's programs
// store the identity of each primitive's type when the primitive joins a topology, and tell graph
// inputs and constants from the rest by it (gfx::primitive_type_test).

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "inferium/gfx/primitive_type_registry.hpp"

namespace inferium::startup {

inline constexpr std::size_t primitive_type_count = 98;

// The names, in registration order.
const std::array<std::string_view, primitive_type_count>& primitive_type_names();

// The identity handle of the type at a registration position (0-based); null past the end.
gfx::primitive_type_handle primitive_type_id(std::size_t position);
// The identity of the first registered type and of "data", which the device program handles apart
// from every other primitive.
gfx::primitive_type_handle input_layout_primitive_type_id();
gfx::primitive_type_handle data_primitive_type_id();

// The result of each type's add, by registration position; nothing reads it but the tests.
bool primitive_type_registration(std::size_t position);

// Runs the registrations once, in order; later calls do nothing.
void register_primitive_types();

// A 16-byte plain entry of the list built before the 25th registration.
struct primitive_list_entry {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};
static_assert(sizeof(primitive_list_entry) == 16);

// {code, flag} entries of the list built after the registrations.
struct primitive_code_flag {
  std::int32_t code = 0;
  bool flag = false;
};

const std::vector<primitive_list_entry>& primitive_entry_list();
std::mutex& primitive_first_mutex();
std::mutex& primitive_second_mutex();
const std::vector<primitive_code_flag>& primitive_code_flag_list();

}  // namespace inferium::startup
