#include "inferium/level_zero/compiled_blob_bytes.hpp"

#include <algorithm>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/files/temporary_file_map.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"

namespace inferium::level_zero {
namespace {

// The stream is read in pieces of this size, each summed while it is still in the caches.
constexpr uint64_t read_piece_bytes = uint64_t{1} << 19;

void read_piece(std::istream& stream, uint8_t* into, uint64_t size) {
  stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
  if (stream.fail() || stream.bad() || static_cast<uint64_t>(stream.gcount()) != size)
    INFERIUM_THROW("Reading the compiled model from the stream failed");
}

// A read-only shared map of a whole temporary file, remembered as one (file_backed_memory.hpp) so that the
// graph extension maps its pages again and a plan gives back the pages of what it has packed.
class remembered_blob_map {
 public:
  remembered_blob_map(std::shared_ptr<const void> map, const void* start, uint64_t size, int fd)
      : map_(std::move(map)), start_(start) {
    remember_file_map(start, size, fd, 0);
  }
  ~remembered_blob_map() { forget_file_map(start_); }
  remembered_blob_map(const remembered_blob_map&) = delete;
  remembered_blob_map& operator=(const remembered_blob_map&) = delete;

 private:
  std::shared_ptr<const void> map_;
  const void* start_;
};

// The bytes in a temporary file, written piece by piece from buffers the caches hold; empty when
// no such file can be had (the caller reads into the heap).
compiled_blob_bytes read_into_file(std::istream& stream, uint64_t size, uint32_t& checksum, uint64_t summed) {
  std::shared_ptr<host::temporary_file_map> map =
      host::read_into_temporary_file_map(stream, size, summed, checksum, "compiled model from the stream");
  if (map == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(map->data());
  const int fd = map->descriptor();
  return compiled_blob_bytes(std::make_shared<remembered_blob_map>(map, data, map->size(), fd), data, size);
}

}  // namespace

compiled_blob_bytes::compiled_blob_bytes(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  auto held = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  data_ = held->data();
  size_ = held->size();
  holder_ = std::move(held);
}

compiled_blob_bytes::compiled_blob_bytes(std::shared_ptr<const void> holder, const uint8_t* data,
                                         uint64_t size)
    : holder_(std::move(holder)), data_(size != 0 ? data : nullptr), size_(data != nullptr ? size : 0) {}

compiled_blob_bytes compiled_blob_bytes::first(uint64_t size) const {
  return compiled_blob_bytes(holder_, data_, std::min(size, size_));
}

void compiled_blob_bytes::reset() {
  holder_.reset();
  data_ = nullptr;
  size_ = 0;
}

compiled_blob_bytes read_compiled_blob_bytes(std::istream& stream, uint64_t size, uint32_t& checksum,
                                             uint64_t summed) {
  if (size == 0) return {};
  if (size >= file_backed_blob_threshold) {
    compiled_blob_bytes in_file = read_into_file(stream, size, checksum, summed);
    if (!in_file.empty()) return in_file;
  }
  auto buffer = std::make_shared<host::aligned_buffer>(size, 64);
  auto* bytes = static_cast<uint8_t*>(buffer->data());
  for (uint64_t at = 0; at < size;) {
    const uint64_t n = std::min(read_piece_bytes, size - at);
    read_piece(stream, bytes + at, n);
    if (at < summed) checksum = host::blob_checksum_update(checksum, bytes + at, std::min(n, summed - at));
    at += n;
  }
  return compiled_blob_bytes(std::move(buffer), bytes, size);
}

}  // namespace inferium::level_zero
