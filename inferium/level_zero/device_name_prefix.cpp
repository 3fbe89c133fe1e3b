/*
 * Cuts text at its last dot, so "a.b.c" gives "a.b" and ".x" gives "".
 */
#include "inferium/level_zero/device_name_prefix.hpp"

namespace inferium::level_zero {

std::string device_name_before_last_dot(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, dot));
}

}  // namespace inferium::level_zero
