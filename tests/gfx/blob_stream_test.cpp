/*
 * Checks the binary form of a model blob: the header with its ports, partial shapes, strings and
 * byte blocks. The expected bytes are put together by small local helpers, so an error shared by
 * `blob_writer` and `blob_reader` cannot hide in a round trip. The rest feeds the reader damaged
 * or truncated input and expects a check failure before any large allocation or loop. One test
 * also covers reading a block in place from memory instead of copying it.
 */
#include "inferium/gfx/blob_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/files/checksum_trailer.hpp"

namespace inferium::gfx {
namespace {

// Little-endian bytes built by hand, independent of the writer.
void put_u64(std::string& bytes, std::uint64_t v) {
  // Shifting the value, instead of copying its memory, gives the lowest byte first on a host of
  // any byte order.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_i32(std::string& bytes, std::int32_t v) {
  // Made unsigned first, so the shifts of a negative value work on its plain bit pattern.
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
// A string is its length as 8 bytes, then its characters with no terminator: "in" takes 10 bytes.
void put_string(std::string& bytes, const std::string& s) {
  put_u64(bytes, s.size());
  bytes += s;
}

// As the upper bound of a dimension, this stands for no upper limit.
constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

TEST(GfxBlob, HeaderBytesMatchTheLayout) {
  blob_header header;
  header.blob_mode = 1;
  header.inputs.push_back({"in",
                           "f32",
                           core::partial_shape_from_dimension_list(
                               {core::dimension_from_length(3), core::dimension_from_bounds(2, unbounded)}),
                           {"a", "b"}});
  header.outputs.push_back({"i8", core::partial_shape_from_lengths({}), "prod", "res", {"out"}});
  std::ostringstream out;
  blob_writer writer(out);
  blob_write_header(writer, header);

  std::string expected;
  put_i32(expected, 1);
  put_u64(expected, 1);
  put_string(expected, "in");
  put_string(expected, "f32");
  // The shape is its rank, then a lower and an upper bound for each dimension. The fixed length 3
  // is written as 3 and 3, and the open one as 2 and the largest 64-bit signed value.
  put_u64(expected, 2);
  put_u64(expected, 3);
  put_u64(expected, 3);
  put_u64(expected, 2);
  put_u64(expected, static_cast<std::uint64_t>(unbounded));
  put_u64(expected, 2);
  put_string(expected, "a");
  put_string(expected, "b");
  put_u64(expected, 1);
  put_string(expected, "i8");
  // Rank 0: no bounds follow, and the next bytes are already the producer's name.
  put_u64(expected, 0);
  put_string(expected, "prod");
  put_string(expected, "res");
  put_u64(expected, 1);
  put_string(expected, "out");
  EXPECT_EQ(out.str(), expected);

  std::istringstream in(out.str());
  blob_reader reader(in);
  // The mode has to be read first, because `blob_read_ports` starts at the count of inputs.
  // Without this read it would take the mode's 4 bytes as part of that count.
  EXPECT_EQ(reader.read_value<std::int32_t>(), 1);
  blob_header back;
  blob_read_ports(reader, back);
  ASSERT_EQ(back.inputs.size(), 1u);
  EXPECT_EQ(back.inputs[0].name, "in");
  EXPECT_EQ(back.inputs[0].element_type, "f32");
  EXPECT_EQ(back.inputs[0].shape, header.inputs[0].shape);
  EXPECT_EQ(back.inputs[0].tensor_names, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(back.outputs.size(), 1u);
  EXPECT_EQ(back.outputs[0].producer_name, "prod");
  EXPECT_EQ(back.outputs[0].result_name, "res");
  EXPECT_TRUE(core::partial_shape_rank_is_static(back.outputs[0].shape));
  EXPECT_EQ(core::partial_shape_static_rank(back.outputs[0].shape), 0u);
}

TEST(GfxBlob, DynamicRankReadsBackAsRankZero) {
  std::stringstream io;
  blob_writer writer(io);
  blob_write_partial_shape(writer, core::partial_shape_make_dynamic());
  blob_reader reader(io);
  // Starts out as [4], so the checks below pass only if the read replaces the old contents.
  core::partial_shape shape = core::partial_shape_from_lengths({4});
  blob_read_partial_shape(reader, shape);
  EXPECT_TRUE(core::partial_shape_rank_is_static(shape));
  EXPECT_EQ(core::partial_shape_static_rank(shape), 0u);
}

// Each row is a length, count or bound that the bytes behind it cannot back up. The reader has to
// notice this from the data, not by first reserving or looping for the claimed size.
TEST(GfxBlob, CorruptBlobsFailWithoutHugeWork) {
  struct row {
    const char* what;
    std::string bytes;
  };
  std::string huge_string;
  put_u64(huge_string, std::numeric_limits<std::uint64_t>::max());
  huge_string += "abc";
  std::string huge_count;
  // Claims 2^63 - 1 input ports with no bytes after the count.
  put_u64(huge_count, std::numeric_limits<std::uint64_t>::max() / 2);
  std::string bad_bounds;
  put_u64(bad_bounds, 1);
  put_u64(bad_bounds, 5);
  put_u64(bad_bounds, 2);
  std::string negative_bounds;
  put_u64(negative_bounds, 1);
  // -7 is stored as its 64-bit pattern, so the reader has to take bounds as signed to see that it
  // is negative.
  put_u64(negative_bounds, static_cast<std::uint64_t>(-7));
  put_u64(negative_bounds, 2);
  const row rows[] = {{"huge string length", huge_string},
                      {"huge port count", huge_count},
                      {"lower above upper", bad_bounds},
                      {"negative lower", negative_bounds},
                      {"short count", std::string(5, '\0')}};
  for (const row& r : rows) {
    std::istringstream in(r.bytes);
    blob_reader reader(in);
    blob_header header;
    // The row's label picks the function under test: labels with "lower" go to the shape reader,
    // the huge string to the string reader and the rest to the port reader. Renaming a label can
    // therefore silently change what its row checks.
    if (std::string(r.what).find("bound") != std::string::npos ||
        std::string(r.what).find("lower") != std::string::npos) {
      core::partial_shape shape;
      EXPECT_THROW(blob_read_partial_shape(reader, shape), core::check_failure_error) << r.what;
    } else if (std::string(r.what) == "huge string length") {
      std::string text;
      EXPECT_THROW(blob_read_string(reader, text), core::check_failure_error) << r.what;
    } else {
      EXPECT_THROW(blob_read_ports(reader, header), core::check_failure_error) << r.what;
    }
  }
}

// A block of bytes from a stream that holds them all: read whole when its length fits, and a
// length beyond them (the largest ones would wrap the length's sum with its own 8 bytes) is the
// short-read failure, not an allocation of that size.
TEST(GfxBlob, BytesReadWholeAndLengthsBeyondTheStreamAreRefused) {
  std::string good;
  put_u64(good, 5);
  good += "abcde";
  std::istringstream in(good);
  blob_reader reader(in);
  const auto bytes = blob_read_bytes(reader);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes->data()), bytes->size()), "abcde");
  // 6 is one byte more than the stream holds. For the other two, adding the 8 bytes of the length
  // itself wraps around to 0 and 7, so a check on that sum would let them pass.
  for (const std::uint64_t length : {std::uint64_t{6}, std::numeric_limits<std::uint64_t>::max() - 7,
                                     std::numeric_limits<std::uint64_t>::max()}) {
    std::string bad;
    put_u64(bad, length);
    bad += "abcde";
    std::istringstream bad_in(bad);
    blob_reader bad_reader(bad_in);
    EXPECT_THROW(blob_read_bytes(bad_reader), core::check_failure_error) << length;
  }
}

// A reader of bytes in memory shows a block that starts on the block boundary in place, kept by the
// memory's keeper, and copies one that does not; either way the bytes after it are read next.
TEST(GfxBlob, BytesOnTheBoundaryOfMemoryAreShownInPlace) {
  // The buffer starts on a 64-byte boundary, so a lead of 0 leaves the data aligned and a lead of
  // 3 moves all of it off the boundary.
  for (const std::size_t lead : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(lead);
    std::string bytes(lead, 'x');
    // The block's bytes start blob_block_alignment bytes in when the lead is 0.
    bytes.resize(blob_block_alignment - 8, 'x');
    put_u64(bytes, 5);
    bytes += "abcdeZ";
    auto memory = std::make_shared<host::aligned_buffer>(bytes.size() + lead, 64);
    auto* data = static_cast<std::uint8_t*>(memory->data()) + lead;
    std::memcpy(data, bytes.data(), bytes.size());
    host::memory_input_buffer buffer(data, bytes.size());
    std::istream in(&buffer);
    // The reader gets the same memory that the stream runs over, plus its keeper. This lets it
    // hand out a pointer into the memory that stays valid as long as the block does.
    blob_reader reader(in, data, bytes.size(), memory);
    char skipped[blob_block_alignment - 8];
    reader.read(skipped, sizeof(skipped));
    const auto block = blob_read_bytes(reader);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block->data()), block->size()), "abcde");
    // The address tells the two cases apart: with a lead of 0 the block points into the original
    // memory, with a lead of 3 it lies elsewhere.
    EXPECT_EQ(block->data() == data + blob_block_alignment, lead == 0);
    // A block shown in place still has to move the stream past its 5 bytes, or this would read 'a'
    // instead of 'Z'.
    EXPECT_EQ(reader.read_value<char>(), 'Z');
  }
}

// 8 bytes are asked for and 3 are there; the message has to give both numbers, so that a truncated
// blob can be told from a wrong length.
TEST(GfxBlob, ShortReadNamesBothCounts) {
  std::istringstream in("abc");
  blob_reader reader(in);
  char buffer[8];
  try {
    reader.read(buffer, 8);
    FAIL() << "no error";
  } catch (const core::check_failure_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("8"), std::string::npos) << text;
    EXPECT_NE(text.find("3"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace inferium::gfx
