#include "inferium/units/model/base64_decode.hpp"

#include <array>
#include <cstring>

namespace inferium::units {

namespace {

constexpr std::uint8_t not_in_alphabet = 255;

constexpr std::array<std::uint8_t, 256> make_reverse_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = not_in_alphabet;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> reverse_table = make_reverse_table();

// Appends the first count - 1 bytes of a group of `count` 6-bit values held in the low bits of
// `group` (nothing for 0 or 1 values).
inline std::uint8_t* complete_group(std::uint8_t* out, std::uint32_t group, int count) {
  if (count == 2) {
    *out++ = static_cast<std::uint8_t>(group >> 4);
  } else if (count == 3) {
    *out++ = static_cast<std::uint8_t>(group >> 10);
    *out++ = static_cast<std::uint8_t>(group >> 2);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  // Every 4 characters give at most 3 bytes, and a partial group fewer than it holds characters.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::uint8_t* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = in + text.size();
  std::uint32_t group = 0;
  int count = 0;
  while (in < end) {
    // Fast path: at a group boundary, four alphabet characters in a row make one whole group.
    if (count == 0) {
      while (end - in >= 4) {
        const std::uint32_t a = reverse_table[in[0]];
        const std::uint32_t b = reverse_table[in[1]];
        const std::uint32_t c = reverse_table[in[2]];
        const std::uint32_t d = reverse_table[in[3]];
        if ((a | b | c | d) & 0x80u) break;  // some character is outside the alphabet
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out += 3;
        in += 4;
      }
      if (in >= end) break;
    }
    const unsigned char character = *in++;
    if (character == '=') break;
    const std::uint8_t value = reverse_table[character];
    if (value == not_in_alphabet) {
      out = complete_group(out, group, count);
      group = 0;
      count = 0;
      continue;
    }
    group = (group << 6) | value;
    if (++count == 4) {
      out[0] = static_cast<std::uint8_t>(group >> 16);
      out[1] = static_cast<std::uint8_t>(group >> 8);
      out[2] = static_cast<std::uint8_t>(group);
      out += 3;
      group = 0;
      count = 0;
    }
  }
  out = complete_group(out, group, count);
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

}  // namespace inferium::units
