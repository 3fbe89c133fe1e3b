#pragma once
// Log routines of the host frame units that print a frame's size and pixel format.

#include <cstdint>
#include <string_view>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

// Two integers and a pixel-format code, the code printed as its display name.
inline void log_with_two_ints_and_code(std::int32_t level, std::string_view tag, const char* format,
                                       std::int32_t a, std::int32_t b, std::int32_t code) {
  log_with_values(level, tag, format, a, b, pixel_format_code{code});
}

// The display name of a code through a two-character pattern that is one replacement field.
inline std::string pixel_format_code_text(std::int32_t code) {
  return fmt::format("{}", pixel_format_code{code});
}

}  // namespace inferium::units
