#pragma once
// The support library's port data codes of the element types that host programs give their ports.

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr port_data_type port_data_u8{0};
inline constexpr port_data_type port_data_u16{1};
inline constexpr port_data_type port_data_i32{13};
inline constexpr port_data_type port_data_i64{14};
inline constexpr port_data_type port_data_f16{15};
inline constexpr port_data_type port_data_f32{17};

}  // namespace inferium::units
