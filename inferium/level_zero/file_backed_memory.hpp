#pragma once
// Memory in a shared map of an unnamed temporary file. "ACC" writes a serialized model of large
// weights into one, and the host graph extension's compile maps the same file pages as its blob's
// weights instead of copying them: the weights are then written once, into pages that an
// execution plan may give back once it has packed them (whatever reads them later reads them
// again from the file). Weights that lie in a model's weights file are not written at all where
// they take the same place in a page: the map shows that file's pages there, and so does the blob.

#include <cstdint>
#include <streambuf>
#include <utility>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/files/temporary_file_map.hpp"

namespace inferium::level_zero {

// The boundary of the file maps' sections: the system's page size.
INFERIUM_API uint64_t file_map_page_size();

// The unnamed temporary files and their writes (host/files/temporary_file_map.hpp).
using host::open_reserved_temporary_file;
using host::write_file_bytes;

// `size` bytes of a file `fd` from `offset`, shown from `at` in a map or a range of it.
struct file_piece {
  uint64_t at = 0;
  uint64_t size = 0;
  int fd = -1;
  uint64_t offset = 0;
};

// Records that the `size` bytes at `address` are a shared map of the file `fd` from its start (-1:
// a map whose file is not handed on), the bytes from `file_pages_from` on the file's own pages,
// until forget_file_map(address). `shown` are whole pages of the map, in order, that show other
// files' pages instead (their descriptors valid while the map is remembered).
INFERIUM_API void remember_file_map(const void* address, uint64_t size, int fd, uint64_t file_pages_from = 0,
                                    std::vector<file_piece> shown = {});
INFERIUM_API void forget_file_map(const void* address);

// Gives back the file's pages among the `size` bytes at `address` when they lie in a remembered
// map (whatever reads them later reads them again from the file); nothing for other memory.
INFERIUM_API void release_file_map_pages(const void* address, uint64_t size);

// The file of a remembered map that holds the `size` bytes at `address`, and their offset in it;
// -1 when no remembered map holds them all, or some of them show another file's pages. The
// descriptor is the map's: it is valid while the map is remembered.
INFERIUM_API int file_of_mapped_range(const void* address, uint64_t size, uint64_t& offset);

// The files' pieces that the `size` bytes at `address` show, in order, from 0 in the range: the
// map's own file and the files it shows in parts. False when no remembered map of a file handed on
// holds them all. The descriptors are valid while the map is remembered.
INFERIUM_API bool file_pieces_of_mapped_range(const void* address, uint64_t size,
                                              std::vector<file_piece>& pieces);

// An output buffer that writes into a file from `at`, at most `capacity` bytes: a write that would
// pass them is an error. Small writes are gathered; flush() writes what is gathered.
class INFERIUM_API file_stream_buffer final : public std::streambuf {
 public:
  file_stream_buffer(int fd, uint64_t at, uint64_t capacity);
  // The bytes of the given ranges (from `at`, in order, apart) are counted but not written: the
  // file's map shows another file's pages there.
  void leave_out(std::vector<std::pair<uint64_t, uint64_t>> ranges) { left_out_ = std::move(ranges); }
  uint64_t written() const { return written_ + pending_; }
  void flush();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  void put(const char* s, uint64_t n);
  // Writes the `n` bytes at `s` at `position` (from `at`) but for the parts left out.
  void write_at(const char* s, uint64_t n, uint64_t position, bool populate);

  static constexpr uint64_t gathered_bytes = 1u << 16;
  int fd_;
  uint64_t at_;
  uint64_t capacity_;
  uint64_t written_ = 0;                                 // bytes in the file
  uint64_t pending_ = 0;                                 // bytes gathered
  std::vector<std::pair<uint64_t, uint64_t>> left_out_;  // [begin, end) from at_
  char gathered_[gathered_bytes];
};

}  // namespace inferium::level_zero
