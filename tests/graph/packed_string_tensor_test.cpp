/*
 * Tests the byte format for string tensors, a little-endian count, a zero start offset, one end
 * offset per string and then the joined bytes, and the holders and adapters around it. Packing is
 * compared with headers built by hand, and unpacking must return the same strings or refuse the
 * block with a telling message. Strings are handled by length throughout, because they may contain
 * zero bytes. The adapter test then follows a holder as it is packed, replaced from a block and
 * replaced through a type-erased value.
 */
#include "inferium/graph/packed_string_tensor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::graph {
namespace {

// Little-endian 32-bit fields written out by hand.
std::string le32(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t v : values) {
    // Shifting by 0, 8, 16 and 24 emits the low byte first, whatever the byte order of the host.
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return out;
}

// Returns copies of the strings, so the result stays valid after the local holder is released.
std::vector<std::string> unpack(const std::string& bytes) {
  std::shared_ptr<string_tensor_buffer> holder;
  unpack_string_tensor(bytes.data(), bytes.size(), holder);
  EXPECT_NE(holder, nullptr);
  return std::vector<std::string>(holder->strings(), holder->strings() + holder->element_count());
}

TEST(PackedStringTensorTest, PacksCountOffsetsAndBytesAndReadsThemBack) {
  // Includes an empty string, one with embedded zero bytes (hence the explicit length 4) and a
  // two-byte UTF-8 character, which counts as 2 in the offsets.
  const std::vector<std::string> texts = {"ab", "", std::string("x\0y\0", 4), "\xc3\xa9"};
  const std::string packed = pack_string_tensor(texts.data(), texts.size());
  // The lengths 2, 0, 4 and 2 add up to the end offsets 2, 2, 6 and 8, so an empty string shows as
  // a repeated offset.
  const std::string expected = le32({4, 0, 2, 2, 6, 8}) + "ab" + std::string("x\0y\0", 4) + "\xc3\xa9";
  EXPECT_EQ(packed, expected);
  EXPECT_EQ(unpack(packed), texts);

  const packed_string_header header = pack_string_tensor_header(texts.data(), texts.size());
  EXPECT_EQ(header.size, 8u + 4u * texts.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.get()), header.size),
            le32({4, 0, 2, 2, 6, 8}));
}

TEST(PackedStringTensorTest, AnEmptyListPacksToTheEightByteHeader) {
  // A null pointer is accepted when the count is 0; the start offset is still written.
  const std::string packed = pack_string_tensor(nullptr, 0);
  EXPECT_EQ(packed, le32({0, 0}));
  EXPECT_TRUE(unpack(packed).empty());
}

TEST(PackedStringTensorTest, BufferHoldersGiveTheirElements) {
  auto buffer = std::make_shared<string_tensor_buffer>(2, 2 * sizeof(std::string), 64, true);
  buffer->strings()[0] = std::string("a\0b", 3);
  buffer->strings()[1] = "cd";
  packed_string_header header;
  pack_string_tensor_header(buffer, header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.get()), header.size), le32({2, 0, 3, 5}));
  const char* data = nullptr;
  std::uint64_t length = 0;
  string_tensor_element(buffer, data, length, 0);
  // The length has to be used: reading data as a C string would stop after "a".
  EXPECT_EQ(std::string(data, length), std::string("a\0b", 3));
  // The view is given a size in bytes, not a count, so two strings are passed as 2 *
  // sizeof(std::string).
  auto view = std::make_shared<string_tensor_view>(buffer->strings(), 2 * sizeof(std::string));
  string_tensor_element(view, data, length, 1);
  EXPECT_EQ(std::string(data, length), "cd");
  // Valid indices end at count - 1, so 2 is refused for two strings.
  EXPECT_THROW(string_tensor_element(buffer, data, length, 2), core::check_failure_error);
  EXPECT_THROW(string_tensor_element(std::shared_ptr<string_tensor_buffer>(), data, length, 0),
               core::check_failure_error);
  EXPECT_THROW(pack_string_tensor_header(std::shared_ptr<string_tensor_view>(), header),
               core::check_failure_error);
}

TEST(PackedStringTensorTest, MalformedPacksAreRejectedWithTheReason) {
  struct row {
    const char* what;
    std::string bytes;
    // Text the error message must contain, so a block refused for the wrong reason still fails the
    // test.
    const char* quoted;
  };
  // The rows go from the outermost check inwards: minimum size, count, header size, then offsets.
  // Count 0x40000000 needs 4 * 2^30 = 2^32 bytes of offsets, which would wrap to 0 in 32-bit
  // arithmetic and let the block through.
  const std::vector<row> rows = {
      {"three bytes", std::string(3, '\0'), "at least 4 bytes"},
      {"seven bytes with count 0", le32({0}) + std::string(3, '\0'), "header of 8 bytes"},
      {"negative count", le32({0xffffffffu, 0}), "negative: -1"},
      {"count past the block", le32({0x40000000u, 0, 0}), "header of"},
      {"first offset not 0", le32({1, 1, 1}) + "ab", "must be 0, got 1"},
      {"decreasing offsets", le32({2, 0, 2, 1}) + "ab", "decrease at string 1"},
      {"offset past the data", le32({1, 0, 3}) + "ab", "end at data byte 3"},
  };
  for (const row& r : rows) {
    std::shared_ptr<string_tensor_buffer> holder;
    try {
      unpack_string_tensor(r.bytes.data(), r.bytes.size(), holder);
      ADD_FAILURE() << r.what;
    } catch (const core::check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.quoted), std::string::npos) << r.what << ": " << e.what();
    }
    // A refused block must not leave a half-built holder behind.
    EXPECT_EQ(holder, nullptr) << r.what;
  }
}

}  // namespace
}  // namespace inferium::graph

namespace inferium::graph {
namespace {

TEST(PackedStringTensorTest, AdaptersKeepTheirPackedHeaderAndCheckValues) {
  auto buffer = std::make_shared<string_tensor_buffer>(1, sizeof(std::string), 64, true);
  buffer->strings()[0] = "xyz";
  std::shared_ptr<string_tensor_buffer> stored = buffer;
  // The adapter receives the address of stored, not a copy, so reading a block can swap the holder
  // that stored points to. The variable has to outlive the adapter.
  shared_string_tensor_adapter shared(&stored);
  const packed_string_header first = shared.packed_header();
  // Repeated calls hand out the same header bytes rather than packing again.
  EXPECT_EQ(shared.packed_header().bytes.get(), first.bytes.get());
  EXPECT_EQ(first.size, 12u);
  const char* data = nullptr;
  std::uint64_t length = 0;
  shared.element(0, data, length);
  EXPECT_EQ(std::string(data, length), "xyz");

  // Reading a packed block replaces the stored holder; a refused block leaves it.
  const std::vector<std::string> texts = {"p", std::string("\0q", 2)};
  const std::string packed = pack_string_tensor(texts.data(), texts.size());
  shared.read_packed(packed.data(), packed.size());
  ASSERT_EQ(stored->element_count(), 2u);
  EXPECT_EQ(stored->strings()[1], std::string("\0q", 2));
  // The header must follow the new holder: 8 + 4 * 2 = 16 bytes, where the old one had 12.
  EXPECT_EQ(shared.packed_header().size, 16u);
  // Nine bytes still announce two strings, whose header alone needs 16.
  const std::string bad = packed.substr(0, 9);
  EXPECT_THROW(shared.read_packed(bad.data(), bad.size()), core::check_failure_error);
  EXPECT_EQ(stored->element_count(), 2u);

  string_tensor_adapter own(buffer);
  // An empty value and a value of the wrong type are both refused, with different error classes
  // expected.
  EXPECT_THROW(own.set_from_any(core::any_value()), core::check_failure_error);
  EXPECT_THROW(own.set_from_any(core::make_any_value(std::int64_t{1})), core::general_error);
  own.set_from_any(core::make_any_value(stored));
  // The adapter takes over the shared holder itself; the strings are not copied into a new one.
  EXPECT_EQ(own.get(), stored);
  EXPECT_FALSE(core::type_info_record_equal(own.get_type_info(), shared.get_type_info()));
}

}  // namespace
}  // namespace inferium::graph
