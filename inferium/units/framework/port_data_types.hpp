#pragma once
// Conversions between the support library's port data codes and the engine's element types, and
// the names ports print with.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "inferium/core/element_type.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr port_data_type port_data_u8{0};
inline constexpr port_data_type port_data_u16{1};
inline constexpr port_data_type port_data_i32{13};
inline constexpr port_data_type port_data_i64{14};
inline constexpr port_data_type port_data_f16{15};
inline constexpr port_data_type port_data_f32{17};

port_data_type element_type_to_port_data_type(core::element_type type);
core::element_type port_data_type_to_element_type(port_data_type type);
// The printed name; codes without a name of their own print the fallback name.
std::string_view port_data_type_name(port_data_type type);
// Bytes of one element of a code that has an element type; 0 for the others.
std::int64_t port_data_type_element_size(port_data_type type);

}  // namespace inferium::units

template <>
struct fmt::formatter<inferium::units::port_data_type> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(inferium::units::port_data_type type, Context& context) const {
    return fmt::formatter<std::string_view>::format(inferium::units::port_data_type_name(type), context);
  }
};
