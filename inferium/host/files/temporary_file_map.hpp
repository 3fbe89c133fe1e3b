#pragma once
// Unnamed temporary files, and a read-only shared map of one that a stream's bytes were written
// into. Bytes held that way take no zeroed memory of their own: they are written through the file,
// and release_file_pages may give their pages back once nothing reads them in place (whatever
// reads them later reads them again from the file).

#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>

#include "inferium/core/export.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::host {

// An unnamed temporary file of `size` bytes, the room for all of them reserved, in $TMPDIR or
// else /tmp; -1 where there is none: no folder that takes unnamed files, a file system in memory
// (its pages could not go back), no room.
INFERIUM_API int open_reserved_temporary_file(std::uint64_t size);

// Writes the `size` bytes at `data` at `at` in the file; false when the file takes fewer.
INFERIUM_API bool write_file_bytes(int fd, const void* data, std::uint64_t size, std::uint64_t at);

// A read-only shared map of a whole temporary file, which it closes with the map.
class INFERIUM_API temporary_file_map final : public aligned_buffer {
 public:
  // Maps the `size` bytes of `fd` and takes the descriptor; a failed map closes it and is a general
  // error.
  temporary_file_map(int fd, std::uint64_t size);
  ~temporary_file_map() override;
  bool maps_read_only_file() const override { return true; }
  // The file, open as long as the map lives: another map of its pages can be made from it.
  int descriptor() const { return fd_; }

 private:
  void* map_ = nullptr;
  std::uint64_t mapped_ = 0;
  int fd_ = -1;
};

// Reads the next `size` bytes of `in` into a fresh temporary file and maps it: null, with nothing
// read, where no temporary file can be had. The map is memory of the caller's own: a file the
// stream reads may be overwritten or cut short later (a copy over a cache folder, another program's
// clean-up) without changing it. From a stream of the C++ library over a regular file, several
// threads at once copy parts of the file's bytes, each summing its part as it goes, and the parts'
// sums are joined into `sum`; from any other stream, or a file that is too small for that or cut
// short meanwhile, the stream is read in pieces, and each piece's bytes among the first `summed` go
// into the running checksum `sum`
// (blob_checksum_update) as they arrive, while they are still in the caches; where the process may
// run on more than one processor, a thread of its own writes the pieces into the file while the
// next ones are read and summed. A stream that gives fewer bytes ("Reading the <what> failed"), or
// a file that takes fewer, is a general error.
INFERIUM_API std::shared_ptr<temporary_file_map> read_into_temporary_file_map(
    std::istream& in, std::uint64_t size, std::uint64_t summed, std::uint32_t& sum, std::string_view what);

}  // namespace inferium::host
