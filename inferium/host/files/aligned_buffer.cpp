#include "inferium/host/files/aligned_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace inferium::host {

void advise_huge_pages(void* data, std::uint64_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = 2u << 20;
  if (data == nullptr || size < huge_page_block_threshold) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(size)) & ~(huge_page - 1);
  // The advice's result is not needed: a refusal leaves the block as it was.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void release_file_pages(const void* data, std::uint64_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || page == 0 || size < page) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(size)) / page * page;
  // Pages of an unwritten private file map are the file's own: dropped, they are read again.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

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
  advise_huge_pages(data_, size_);
}

aligned_buffer::~aligned_buffer() { delete[] raw_; }

}  // namespace inferium::host
