#pragma once
// Elements narrower than a byte: their bit layouts in a data block, the converters that check a
// host value against a packed type's range, the fill and the element-wise write of a constant of
// a packed type, and the raw reading of a constant's data as 64-bit words.
//
// Layouts (element i of a block):
// - 1 bit (u1): bit 7 - j of byte k for i = 8k + j: the first element is the top bit.
// - 2 bits (u2): bits 7 - 2j and 6 - 2j of byte k for i = 4k + j.
// - 4 bits (i4, u4, nf4, f4e2m1): element 2k in bits 3..0 of byte k, element 2k + 1 in bits 7..4:
//   the first element is the low nibble.
// - 3 bits (u3), 8 per 3-byte group g0 g1 g2 with W = g0 x 256 + g1: value bits 1..0 at bits
//   15 - 2j and 14 - 2j of W, value bit 2 at bit 7 - j of g2.
// - 6 bits (u6), 4 per group: value bits 3..0 at bits 15 - 4j .. 12 - 4j of W, value bits 5..4 at
//   bits 7 - 2j and 6 - 2j of g2.

#include <cstdint>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/numeric_casts.hpp"

namespace inferium::graph {

class constant_node;

// True for the eight packed element types.
bool element_type_is_packed(core::element_type type);

// Field i of a block of the packed type of the given bit width (1, 2, 3, 4 or 6).
template <int Width>
inline std::uint8_t packed_field_get(const std::uint8_t* block, std::uint64_t i) {
  if constexpr (Width == 1) {
    return (block[i >> 3] >> (7 - (i & 7))) & 1u;
  } else if constexpr (Width == 2) {
    return (block[i >> 2] >> (6 - 2 * (i & 3))) & 3u;
  } else if constexpr (Width == 4) {
    return (block[i >> 1] >> (4 * (i & 1))) & 15u;
  } else if constexpr (Width == 3) {
    const std::uint8_t* g = block + 3 * (i >> 3);
    const unsigned j = i & 7;
    const unsigned word = (static_cast<unsigned>(g[0]) << 8) | g[1];
    return static_cast<std::uint8_t>(((word >> (14 - 2 * j)) & 3u) | (((g[2] >> (7 - j)) & 1u) << 2));
  } else {
    static_assert(Width == 6, "packed widths are 1, 2, 3, 4 and 6");
    const std::uint8_t* g = block + 3 * (i >> 2);
    const unsigned j = i & 3;
    const unsigned word = (static_cast<unsigned>(g[0]) << 8) | g[1];
    return static_cast<std::uint8_t>(((word >> (12 - 4 * j)) & 15u) | (((g[2] >> (6 - 2 * j)) & 3u) << 4));
  }
}

// Stores the low Width bits of `value` as field i, leaving every other bit of the block as it was.
template <int Width>
inline void packed_field_set(std::uint8_t* block, std::uint64_t i, std::uint8_t value) {
  if constexpr (Width == 1 || Width == 2 || Width == 4) {
    constexpr unsigned per_byte = 8 / Width;
    constexpr unsigned mask = (1u << Width) - 1;
    const unsigned j = static_cast<unsigned>(i % per_byte);
    const unsigned shift = Width == 4 ? 4 * j : 8 - Width * (j + 1);
    std::uint8_t& byte = block[i / per_byte];
    byte = static_cast<std::uint8_t>((byte & ~(mask << shift)) | ((value & mask) << shift));
  } else {
    static_assert(Width == 3 || Width == 6, "packed widths are 1, 2, 3, 4 and 6");
    constexpr unsigned per_group = 24 / Width;
    constexpr unsigned word_bits = 16 / per_group;  // 2 or 4 low bits in the word
    constexpr unsigned high_bits = 8 / per_group;   // 1 or 2 high bits in the third byte
    std::uint8_t* g = block + 3 * (i / per_group);
    const unsigned j = static_cast<unsigned>(i % per_group);
    const unsigned word_shift = 16 - word_bits * (j + 1);
    const unsigned high_shift = 8 - high_bits * (j + 1);
    const unsigned word_mask = (1u << word_bits) - 1;
    const unsigned high_mask = (1u << high_bits) - 1;
    unsigned word = (static_cast<unsigned>(g[0]) << 8) | g[1];
    word = (word & ~(word_mask << word_shift)) | ((value & word_mask) << word_shift);
    g[0] = static_cast<std::uint8_t>(word >> 8);
    g[1] = static_cast<std::uint8_t>(word & 0xFF);
    g[2] = static_cast<std::uint8_t>((g[2] & ~(high_mask << high_shift)) |
                                     (((value >> word_bits) & high_mask) << high_shift));
  }
}

// Checks a host value against the range of the packed integer type `target` (i4, u2, u3, u4 or
// u6) and returns it as an integer; the packers keep only the field bits. An integer source is
// judged by its low 8 bits; a floating source is first truncated to a 32-bit integer (NaN and
// values outside that range give -2^31, whose low bits are 0). Out of range: check failure.
std::int32_t packed_value_converter(core::element_type target, std::uint8_t value);
std::int32_t packed_value_converter(core::element_type target, float value);
std::int32_t packed_value_converter(core::element_type target, double value);
std::int32_t packed_value_converter(core::element_type target, f16_value value);

// Writes one value to every element of a constant of a packed type, changing only the elements'
// own bits. The value is encoded once, before the first element is written, so a failing value
// writes nothing. T is bool, std::int8_t, std::uint8_t, std::int32_t, std::uint32_t, std::int64_t,
// std::uint64_t, float, double or f16_value.
template <typename T>
void packed_fill(constant_node& constant, T value);

// Writes values[i] into element i for every value in order; a value that fails its range check
// leaves the elements before it written.
template <typename T>
void packed_write(constant_node& constant, const std::vector<T>& values);

// The constant's data as whole 8-byte words, bit for bit: a type narrower than 8 bytes with
// elements, or a constant without data, is a check failure. The bits behind the last packed
// element are cleared in the copy when the buffer came from outside.
std::vector<std::uint64_t> constant_values_raw64(const constant_node& constant);

}  // namespace inferium::graph
