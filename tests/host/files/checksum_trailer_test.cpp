// The blob checksum (taken a block of bytes at a time) against the byte-by-byte sum.
#include "inferium/host/files/checksum_trailer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace inferium::host {
namespace {

std::uint32_t byte_by_byte(std::uint32_t h, const std::vector<std::uint8_t>& bytes, std::size_t from,
                           std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) h = h * 129u + bytes[i];
  return h;
}

TEST(BlobChecksum, EveryLengthAroundTheBlocksGivesTheByteByByteSum) {
  std::vector<std::uint8_t> bytes(300007);
  std::uint32_t state = 12345u;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  // Shorter than a block, one block and a byte either side, lengths that leave a remainder after
  // the blocks, and the whole; from offsets that are no multiple of anything.
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{1039},
        std::size_t{4096}, std::size_t{65537}, std::size_t{299999}}) {
    for (const std::size_t from : {std::size_t{0}, std::size_t{7}}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " from " << from);
      EXPECT_EQ(blob_checksum_update(blob_checksum_seed, bytes.data() + from, length),
                byte_by_byte(blob_checksum_seed, bytes, from, length));
    }
  }
  // A sum carried on from an earlier piece, as the writer's stream buffer does.
  const std::uint32_t first = blob_checksum_update(blob_checksum_seed, bytes.data(), 5000);
  EXPECT_EQ(blob_checksum_update(first, bytes.data() + 5000, bytes.size() - 5000),
            byte_by_byte(blob_checksum_seed, bytes, 0, bytes.size()));
}

}  // namespace
}  // namespace inferium::host
