#include "inferium/units/framework/port_data_types.hpp"

#include <array>

namespace inferium::units {

namespace {

using core::element_code;

// Names of the codes 0 to 18; empty marks a code that prints the fallback name.
constexpr std::array<std::string_view, 19> port_data_names = {
    "G", "gray16", "nv12", "bgra",  "bgr",   "rgb",     "yuv", "rgba",    "argb", "",
    "",  "i420",   "p010", "int32", "int64", "float16", "",    "float32", ""};
constexpr std::string_view fallback_name = "unknown";

}  // namespace

port_data_type element_type_to_port_data_type(core::element_type type) {
  switch (type.id()) {
    case element_code::u8:
      return port_data_type{0};
    case element_code::u16:
      return port_data_type{1};
    case element_code::i32:
      return port_data_type{13};
    case element_code::i64:
      return port_data_type{14};
    case element_code::f16:
      return port_data_type{15};
    default:
      return port_data_type{17};
  }
}

core::element_type port_data_type_to_element_type(port_data_type type) {
  switch (static_cast<std::int32_t>(type)) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
      return core::element_type_u8;
    case 1:
      return core::element_type_u16;
    case 13:
      return core::element_type_i32;
    case 14:
      return core::element_type_i64;
    case 15:
      return core::element_type_f16;
    case 17:
      return core::element_type_f32;
    default:
      return core::element_type_undefined;
  }
}

std::string_view port_data_type_name(port_data_type type) {
  auto code = static_cast<std::int32_t>(type);
  if (code < 0 || code >= static_cast<std::int32_t>(port_data_names.size())) return fallback_name;
  std::string_view name = port_data_names[static_cast<std::size_t>(code)];
  return name.empty() ? fallback_name : name;
}

std::int64_t port_data_type_element_size(port_data_type type) {
  switch (port_data_type_to_element_type(type).id()) {
    case element_code::u8:
      return 1;
    case element_code::u16:
    case element_code::f16:
      return 2;
    case element_code::i32:
    case element_code::f32:
      return 4;
    case element_code::i64:
      return 8;
    default:
      return 0;
  }
}

}  // namespace inferium::units
