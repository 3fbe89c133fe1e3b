#pragma once
// A heap buffer whose data pointer is rounded up to a requested alignment (constant data of graph
// nodes live in such buffers, aligned to 64 bytes).

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"

namespace inferium::host {

// Asks the system to back the whole huge pages (2 MiB) inside [data, data + size) with huge pages:
// a block of weights or a serialized model that is about to be written whole then takes one page
// fault every 2 MiB instead of one every 4 KiB (114 MiB copied into fresh memory: about 24 ms
// against 135). Blocks under huge_page_block_threshold bytes are left as they are. Only advice: a
// system that does not take it leaves the block in small pages.
inline constexpr std::uint64_t huge_page_block_threshold = 4ull << 20;
INFERIUM_API void advise_huge_pages(void* data, std::uint64_t size);

// Gives back the whole pages inside [data, data + size) of a read-only file map: the process no
// longer holds them resident, and a later read of the bytes faults them in again from the file
// (the same bytes). Only for memory that maps_read_only_file says is such a map.
void release_file_pages(const void* data, std::uint64_t size);

class INFERIUM_API aligned_buffer {
 public:
  // An empty buffer: no allocation, null data, size 0.
  aligned_buffer() = default;
  // At least one byte (a size of 0 allocates 1) starting at the first multiple of `alignment`
  // within an allocation of size + alignment bytes; an alignment of 0 leaves the data pointer at
  // the allocation's start. Raises std::bad_alloc when the memory cannot be had. A large buffer is
  // advised into huge pages (advise_huge_pages).
  aligned_buffer(std::uint64_t size, std::uint64_t alignment);
  virtual ~aligned_buffer();
  aligned_buffer(const aligned_buffer&) = delete;
  aligned_buffer& operator=(const aligned_buffer&) = delete;

  void* data() { return data_; }
  const void* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  // The start of the underlying allocation.
  const void* allocation() const { return raw_; }
  // For a buffer that shows memory owned elsewhere: what keeps that memory alive, so that another
  // buffer can show the same bytes without holding this one. Null for a buffer that owns its bytes.
  virtual std::shared_ptr<const void> memory_holder() const { return nullptr; }
  // Whether the bytes lie in a read-only map of a file, whose pages release_file_pages may give
  // back.
  virtual bool maps_read_only_file() const { return false; }

 protected:
  // For subclasses that show memory owned elsewhere: the allocation and the data pointer both
  // become `data`; the subclass clears them with `forget_memory` before this destructor runs, so
  // that nothing is freed here.
  void show_memory(void* data, std::uint64_t size) {
    raw_ = static_cast<char*>(data);
    data_ = raw_;
    size_ = size;
  }
  void forget_memory() {
    raw_ = nullptr;
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* raw_ = nullptr;
  char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace inferium::host
