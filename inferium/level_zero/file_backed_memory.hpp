#pragma once
// Memory in a shared map of an unnamed temporary file. "ACC" writes a serialized model of large
// weights into one, and the host graph extension's compile maps the same file pages as its blob's
// weights instead of copying them: the weights are then written once, into pages that an
// execution plan may give back once it has packed them (whatever reads them later reads them
// again from the file).

#include <cstdint>
#include <streambuf>

#include "inferium/core/export.hpp"
#include "inferium/host/files/temporary_file_map.hpp"

namespace inferium::level_zero {

// The boundary of the file maps' sections: the system's page size.
INFERIUM_API uint64_t file_map_page_size();

// The unnamed temporary files and their writes (host/files/temporary_file_map.hpp).
using host::open_reserved_temporary_file;
using host::write_file_bytes;

// Records that the `size` bytes at `address` are a shared map of the file `fd` from its start (-1:
// a map whose file is not handed on), the bytes from `file_pages_from` on the file's own pages,
// until forget_file_map(address).
INFERIUM_API void remember_file_map(const void* address, uint64_t size, int fd, uint64_t file_pages_from = 0);
INFERIUM_API void forget_file_map(const void* address);

// Gives back the file's pages among the `size` bytes at `address` when they lie in a remembered
// map (whatever reads them later reads them again from the file); nothing for other memory.
INFERIUM_API void release_file_map_pages(const void* address, uint64_t size);

// The file of a remembered map that holds the `size` bytes at `address`, and their offset in it;
// -1 when no remembered map holds them all. The descriptor is the map's: it is valid while the map
// is remembered.
INFERIUM_API int file_of_mapped_range(const void* address, uint64_t size, uint64_t& offset);

// An output buffer that writes into a file from `at`, at most `capacity` bytes: a write that would
// pass them is an error. Small writes are gathered; flush() writes what is gathered.
class INFERIUM_API file_stream_buffer final : public std::streambuf {
 public:
  file_stream_buffer(int fd, uint64_t at, uint64_t capacity);
  uint64_t written() const { return written_ + pending_; }
  void flush();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  void put(const char* s, uint64_t n);

  static constexpr uint64_t gathered_bytes = 1u << 16;
  int fd_;
  uint64_t at_;
  uint64_t capacity_;
  uint64_t written_ = 0;  // bytes in the file
  uint64_t pending_ = 0;  // bytes gathered
  char gathered_[gathered_bytes];
};

}  // namespace inferium::level_zero
