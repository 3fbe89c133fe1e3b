#pragma once
// Device identifiers may carry a suffix after a dot; the part before the last dot names the device.

#include <string>
#include <string_view>

namespace inferium::level_zero {

// The characters before the last '.', or the whole text when it holds no dot.
std::string device_name_before_last_dot(std::string_view text);

}  // namespace inferium::level_zero
