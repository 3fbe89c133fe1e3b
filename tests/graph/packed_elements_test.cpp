/*
 * Checks how elements narrower than a byte are packed into, and read back from, a constant's data
 * block. Random values are written by the library and compared with a slow reference packer that
 * places one bit at a time, then read back as 64-bit integers. Hand-worked blocks, range checks on
 * conversion and access to whole 8-byte words complete the picture. Comparisons are made on the
 * raw block, so unused bits behind the last element count as well.
 */
#include "inferium/graph/packed_elements.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"

namespace inferium::graph {
namespace {

using core::element_type;

// Copies the complete buffer, not just the bytes holding elements, so a stray write into padding
// shows up in a comparison.
std::vector<std::uint8_t> block_of(const constant_node& c) {
  const auto* p = static_cast<const std::uint8_t*>(c.data());
  return std::vector<std::uint8_t>(p, p + c.buffer()->size());
}

// Reference packer: the bit positions of each value bit of element i, written out from the layout
// rules as (byte, bit) pairs, most significant value bit first.
std::vector<std::pair<std::uint64_t, int>> value_bit_positions(std::int32_t code, std::uint64_t i) {
  std::vector<std::pair<std::uint64_t, int>> bits;
  switch (static_cast<core::element_code>(code)) {
    case core::element_code::u1:
      // Element 0 sits in the top bit of its byte, so element 9 is bit 6 of byte 1.
      bits.push_back({i / 8, 7 - static_cast<int>(i % 8)});
      break;
    case core::element_code::u2: {
      const int j = static_cast<int>(i % 4);
      // The first of four elements takes the top two bits; element 1 (j = 1) takes bits 5 and 4.
      bits.push_back({i / 4, 7 - 2 * j});
      bits.push_back({i / 4, 6 - 2 * j});
      break;
    }
    case core::element_code::u3: {
      // Eight elements share three bytes. The first two bytes form a 16-bit word, high byte first,
      // with the low two bits of each element; the third byte collects the top bits. Element 3 has
      // word bits 9 and 8, which are bits 1 and 0 of the first byte, and element 4 starts at bit 7
      // of the second.
      const std::uint64_t g = 3 * (i / 8);
      const int j = static_cast<int>(i % 8);
      bits.push_back({g + 2, 7 - j});  // value bit 2
      // value bits 1 and 0 at word bits 15 - 2j and 14 - 2j (word bit b >= 8 lies in g0).
      for (int b : {15 - 2 * j, 14 - 2 * j})
        bits.push_back(b >= 8 ? std::make_pair(g, b - 8) : std::make_pair(g + 1, b));
      break;
    }
    case core::element_code::u6: {
      // Four elements share three bytes, split in the same way: low four bits in the 16-bit word,
      // top two bits in the third byte. Element 1 uses word bits 11 to 8 (the low nibble of the
      // first byte) and bits 5 and 4 of the third.
      const std::uint64_t g = 3 * (i / 4);
      const int j = static_cast<int>(i % 4);
      bits.push_back({g + 2, 7 - 2 * j});
      bits.push_back({g + 2, 6 - 2 * j});
      for (int b = 15 - 4 * j; b >= 12 - 4 * j; --b)
        bits.push_back(b >= 8 ? std::make_pair(g, b - 8) : std::make_pair(g + 1, b));
      break;
    }
    default: {  // 4-bit types, first element in the low nibble
      const int base = (i % 2) ? 4 : 0;
      for (int b = 3; b >= 0; --b) bits.push_back({i / 2, base + b});
      break;
    }
  }
  return bits;
}

TEST(PackedLayout, WritesAndReadsMatchTheReferencePacker) {
  // The fixed seed makes a failing case repeat with the same values.
  std::mt19937 random(7);
  for (std::int32_t code : {12, 13, 14, 15, 16, 7}) {
    const int width = static_cast<int>(core::element_type_bit_width(element_type(code)));
    // The counts lie on and around group boundaries: 8 fills one u3 group exactly, while 7, 9, 17
    // and 33 leave a partly used one.
    for (std::uint64_t n : {1u, 7u, 8u, 9u, 17u, 33u}) {
      SCOPED_TRACE("code " + std::to_string(code) + " count " + std::to_string(n));
      std::vector<std::int32_t> values(n);
      for (auto& v : values) {
        v = static_cast<std::int32_t>(random() % (1u << width));
        if (code == 7) v -= 8;  // -8 to 7
      }
      constant_node c(element_type(code), {n});
      constant_fill_from_values(c, values);
      std::vector<std::uint8_t> expected(c.buffer()->size(), 0);
      for (std::uint64_t i = 0; i < n; ++i) {
        // The mask cuts a negative value down to its stored field, so -1 with width 4 becomes 0xF.
        const auto field = static_cast<std::uint32_t>(values[i]) & ((1u << width) - 1);
        const auto positions = value_bit_positions(code, i);
        for (int b = 0; b < width; ++b) {
          // Positions are listed from the most significant value bit, hence the shift by width - 1
          // - b. Bits that are not set here stay 0, so the library must leave the padding of a
          // fresh constant at 0.
          if ((field >> (width - 1 - b)) & 1u) expected[positions[b].first] |= 1u << positions[b].second;
        }
      }
      EXPECT_EQ(block_of(c), expected);
      // Reading back must also restore the sign of the negative 4-bit values, which the block
      // comparison alone cannot show.
      std::vector<std::int64_t> wide(values.begin(), values.end());
      EXPECT_EQ(constant_values_as_vector<std::int64_t>(c), wide);
    }
  }
}

TEST(PackedFill, HandWorkedBlocks) {
  constant_node u4(core::element_type_u4, {3});
  static_cast<std::uint8_t*>(u4.data())[1] = 0xA0;  // bits behind the last element survive
  packed_fill(u4, std::int32_t{5});
  // Three elements use one and a half bytes: the low nibble of the second byte becomes 5 and the
  // preset A above it remains.
  EXPECT_EQ(block_of(u4), (std::vector<std::uint8_t>{0x55, 0xA5}));
  constant_node u1(core::element_type_u1, {10});
  packed_fill(u1, std::int32_t{1});
  // Ten ones fill byte 0 and the top two bits of byte 1, giving 0xC0.
  EXPECT_EQ(block_of(u1), (std::vector<std::uint8_t>{0xFF, 0xC0}));
  constant_node u2(core::element_type_u2, {1});
  packed_fill(u2, std::int64_t{3});
  EXPECT_EQ(block_of(u2), (std::vector<std::uint8_t>{0xC0}));
  // u3 value 5 (low bits 01, top bit 1) as element 0 and as element 7 of a group.
  constant_node u3(core::element_type_u3, {8});
  // Element 0 puts 01 at word bits 15 and 14 (0x40) and its top bit at 0x80 of the third byte.
  // Element 7 puts 01 at word bits 1 and 0 (0x01) and its top bit at 0x01, so the third byte is
  // 0x81.
  packed_write(u3, std::vector<std::int32_t>{5, 0, 0, 0, 0, 0, 0, 5});
  EXPECT_EQ(block_of(u3), (std::vector<std::uint8_t>{0x40, 0x01, 0x81}));
  // u6 value 45 (low bits 1101, top bits 10) as element 1 of a group.
  constant_node u6(core::element_type_u6, {2});
  packed_write(u6, std::vector<std::int32_t>{0, 45});
  EXPECT_EQ(block_of(u6), (std::vector<std::uint8_t>{0x0D, 0x00, 0x20}));
}

TEST(PackedConverter, RangesAndTheLowByteRule) {
  struct range_case {
    element_type target;
    std::int32_t value;
    bool accepted;
  };
  // 300 passes for u6 because its low byte is 44, and 256 passes for u4 as 0; -1 fails for u2
  // because its low byte is 255, above 3.
  const std::vector<range_case> cases = {
      {core::element_type_i4, -8, true},  {core::element_type_i4, 7, true},
      {core::element_type_i4, 8, false},  {core::element_type_i4, -9, false},
      {core::element_type_u2, 3, true},   {core::element_type_u2, 4, false},
      {core::element_type_u3, 7, true},   {core::element_type_u3, 8, false},
      {core::element_type_u4, 15, true},  {core::element_type_u4, 16, false},
      {core::element_type_u6, 63, true},  {core::element_type_u6, 64, false},
      {core::element_type_u6, 300, true}, {core::element_type_u4, 256, true},
      {core::element_type_u2, -1, false},
  };
  for (const range_case& c : cases) {
    constant_node node(c.target, {3});
    if (c.accepted) {
      EXPECT_NO_THROW(packed_fill(node, c.value)) << c.target << " " << c.value;
    } else {
      EXPECT_THROW(packed_fill(node, c.value), core::check_failure_error) << c.target << " " << c.value;
      // A fill must check its value before touching the block, so a refused value leaves the zeros
      // in place.
      EXPECT_EQ(block_of(node), std::vector<std::uint8_t>(node.buffer()->size(), 0))
          << "a failing fill wrote";
    }
  }
  // Integer sources are judged on their low 8 bits; floats are truncated first.
  auto read_one = [](element_type type, auto value) {
    constant_node node(type, {1});
    packed_fill(node, value);
    return constant_values_as_vector<std::int64_t>(node)[0];
  };
  EXPECT_EQ(read_one(core::element_type_u6, std::int32_t{300}), 44);
  EXPECT_EQ(read_one(core::element_type_u4, std::int64_t{256}), 0);
  EXPECT_EQ(read_one(core::element_type_u3, 7.9f), 7);
  EXPECT_EQ(read_one(core::element_type_u2, -0.5f), 0);
  // For u1, NaN is stored as 1, whereas -0.0 equals zero and is stored as 0.
  EXPECT_EQ(read_one(core::element_type_u1, std::numeric_limits<float>::quiet_NaN()), 1);
  EXPECT_EQ(read_one(core::element_type_u1, -0.0), 0);
  // NaN has no integer value: it truncates to -2^31, whose low byte 0 is stored.
  EXPECT_EQ(read_one(core::element_type_u4, std::numeric_limits<double>::quiet_NaN()), 0);
  // A write stops at the failing value with the elements before it written.
  constant_node u2(core::element_type_u2, {3});
  EXPECT_THROW(packed_write(u2, std::vector<std::int32_t>{1, 9, 1}), core::check_failure_error);
  // The 1 written before the failure occupies the top two bits as 01, which is 0x40. Unlike a
  // fill, a list write can therefore leave the constant partly changed.
  EXPECT_EQ(block_of(u2)[0], 0x40);
}

TEST(PackedRaw, EightByteWordsOnlyForWideTypes) {
  auto c = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {-1, 5});
  EXPECT_EQ(constant_values_raw64(*c), (std::vector<std::uint64_t>{~std::uint64_t{0}, 5}));
  constant_node narrow(core::element_type_u8, {3});
  EXPECT_THROW(constant_values_raw64(narrow), core::check_failure_error);
  constant_node empty(core::element_type_u8, {0});
  // With no elements there is nothing to read, so the narrow type is not refused.
  EXPECT_TRUE(constant_values_raw64(empty).empty());
  auto no_data = constant_node_default_factory();
  // The type is wide enough here; the failure comes from the constant having no data.
  no_data->set_element_type(core::element_type_f64);
  EXPECT_THROW(constant_values_raw64(*no_data), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::graph
