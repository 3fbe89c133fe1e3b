#pragma once
// Base64 decoding of unit parameters (weights given as text).

#include <cstdint>
#include <string_view>
#include <vector>

namespace inferium::units {

// Decodes groups of four characters into three bytes; '=' or any character outside the alphabet
// ends the input, and a final partial group gives one or two bytes.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace inferium::units
