#include "inferium/host/files/aligned_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace inferium::host {

aligned_buffer::aligned_buffer(std::uint64_t size, std::uint64_t alignment) {
  const std::uint64_t bytes = size == 0 ? 1 : size;
  // size + alignment must neither wrap nor exceed what the allocator can be asked for.
  if (alignment > std::numeric_limits<std::size_t>::max() - bytes) throw std::bad_alloc();
  raw_ = new char[static_cast<std::size_t>(bytes + alignment)];
  data_ = raw_;
  if (alignment != 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(raw_);
    const std::uint64_t remainder = address % alignment;
    if (remainder != 0) data_ = raw_ + (alignment - remainder);
  }
  size_ = bytes;
}

aligned_buffer::~aligned_buffer() { delete[] raw_; }

}  // namespace inferium::host
