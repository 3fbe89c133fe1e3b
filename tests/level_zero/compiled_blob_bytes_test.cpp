// Reading an imported blob's bytes from a stream and summing them: the bytes read are the
// stream's, summed as far as asked.
#include "inferium/level_zero/compiled_blob_bytes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"

namespace inferium::level_zero {
namespace {

// The definition: h = h * 129 + b for each byte, wrapping at 32 bits.
uint32_t checksum_by_definition(uint32_t h, const uint8_t* data, uint64_t size) {
  for (uint64_t i = 0; i < size; ++i) h = h * 129u + data[i];
  return h;
}

// Bytes of every value, in no regular order.
std::vector<uint8_t> mixed_bytes(uint64_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 23);
  }
  return bytes;
}

// Whether this system gives unnamed temporary files that large blobs are read into.
bool temporary_files_available() {
  const int fd = open_reserved_temporary_file(1);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Below the threshold the bytes go into the heap, from it on into a map of a temporary file where
// the system has one; either way they are the stream's, on a 64-byte boundary, and the sum covers
// the first `summed` of them. A stream that ends early is refused.
TEST(CompiledBlobBytes, ReadsTheStreamsBytesOnceAndSumsAsFarAsAsked) {
  struct read_case {
    uint64_t size;
    uint64_t summed;
  };
  const read_case table[] = {{100, 100},
                             {100, 92},
                             {file_backed_blob_threshold + 777, file_backed_blob_threshold},
                             {file_backed_blob_threshold * 3, file_backed_blob_threshold * 3 - 8}};
  for (const read_case& c : table) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> bytes = mixed_bytes(c.size + 5);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    uint32_t checksum = 1171117u;
    const compiled_blob_bytes read = read_compiled_blob_bytes(stream, c.size, checksum, c.summed);
    ASSERT_EQ(read.size(), c.size);
    EXPECT_EQ(std::memcmp(read.data(), bytes.data(), c.size), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(read.data()) % 64, 0u);
    EXPECT_EQ(checksum, checksum_by_definition(1171117u, bytes.data(), c.summed));
    EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(c.size));
    const compiled_blob_bytes front = read.first(10);
    EXPECT_EQ(front.size(), 10u);
    EXPECT_EQ(front.data(), read.data());
    uint64_t offset = 0;
    if (c.size >= file_backed_blob_threshold && temporary_files_available()) {
      EXPECT_GE(file_of_mapped_range(read.data(), read.size(), offset), 0);
    }
    if (c.size < file_backed_blob_threshold) {
      EXPECT_LT(file_of_mapped_range(read.data(), read.size(), offset), 0);
    }

    std::istringstream short_stream(std::string(bytes.begin(), bytes.begin() + c.size / 2));
    try {
      read_compiled_blob_bytes(short_stream, c.size, checksum, c.summed);
      ADD_FAILURE() << "a stream that ends early was read";
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find("Reading the compiled model from the stream failed"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace inferium::level_zero
