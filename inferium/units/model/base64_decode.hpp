#pragma once
// Base64 decoding of unit parameters (model weights and device programs given as text).

#include <cstdint>
#include <string_view>
#include <vector>

namespace inferium::units {

// Decodes the text with the standard alphabet. Four alphabet characters give three bytes. A
// character outside the alphabet (a line break, a space) completes the group gathered so far and
// is skipped, and a new group starts after it; '=' completes the group and ends the text. A group
// of k < 4 characters completed early or at the end gives its first k - 1 bytes. Never fails.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace inferium::units
