#pragma once
// The bytes of a compiled graph's blob, shared by whoever holds them: a vector's, a heap buffer's,
// or a read-only map of an unnamed temporary file that an import wrote them into. The host graph
// extension maps the same file pages for a graph made of such bytes instead of copying them, so an
// imported blob is written into memory once.

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::level_zero {

class INFERIUM_API compiled_blob_bytes {
 public:
  compiled_blob_bytes() = default;
  // Takes the vector's bytes (a vector is a blob's bytes as it is).
  compiled_blob_bytes(std::vector<uint8_t> bytes);  // NOLINT(google-explicit-constructor)
  // `size` bytes at `data`, which `holder` keeps alive.
  compiled_blob_bytes(std::shared_ptr<const void> holder, const uint8_t* data, uint64_t size);

  const uint8_t* data() const { return data_; }
  // What keeps the bytes alive.
  const std::shared_ptr<const void>& holder() const { return holder_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The first `size` bytes alone (at most the bytes held).
  compiled_blob_bytes first(uint64_t size) const;
  void reset();

 private:
  std::shared_ptr<const void> holder_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// Blobs of at least this many bytes are read into a map of a temporary file (where one can be had).
inline constexpr uint64_t file_backed_blob_threshold = uint64_t{1} << 20;

// Reads `size` bytes of `stream` into memory that is not filled first, and takes the first `summed`
// of them into the running blob checksum `checksum` (host::blob_checksum_update) while they are
// fresh in the caches. At least file_backed_blob_threshold bytes go into a map of an unnamed
// temporary file (written through the file, so its pages are never zeroed first), else into a
// 64-byte aligned heap buffer; both start on a page boundary or 64 bytes. A stream that gives
// fewer bytes is a general error.
// The bytes are memory of their own either way: a file the stream reads may change later without
// changing them.
INFERIUM_API compiled_blob_bytes read_compiled_blob_bytes(std::istream& stream, uint64_t size,
                                                          uint32_t& checksum, uint64_t summed);

}  // namespace inferium::level_zero
