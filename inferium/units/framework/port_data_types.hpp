#pragma once
// Conversions between the support library's port data codes and the engine's element types, and
// the names ports print with.

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "inferium/core/element_type.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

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
