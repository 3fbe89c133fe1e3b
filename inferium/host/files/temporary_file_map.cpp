#include "inferium/host/files/temporary_file_map.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/checksum_trailer.hpp"

namespace inferium::host {

int open_reserved_temporary_file(std::uint64_t size) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0 || system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC ||
      size > static_cast<std::uint64_t>(INT64_MAX) ||
      ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_file_bytes(int fd, const void* data, std::uint64_t size, std::uint64_t at) {
  const auto* from = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t written = ::pwrite(fd, from, size, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += written;
    at += static_cast<std::uint64_t>(written);
    size -= static_cast<std::uint64_t>(written);
  }
  return true;
}

temporary_file_map::temporary_file_map(int fd, std::uint64_t size) : fd_(fd) {
  // A file of no bytes maps one page, so that the buffer still has an address.
  mapped_ = std::max<std::uint64_t>(size, 1);
  void* map = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    fd_ = -1;
    INFERIUM_THROW("A temporary file of ", size, " bytes could not be mapped");
  }
  map_ = map;
  show_memory(map_, size);
}

temporary_file_map::~temporary_file_map() {
  forget_memory();
  ::munmap(map_, mapped_);
  ::close(fd_);
}

std::shared_ptr<aligned_buffer> read_into_temporary_file_map(std::istream& in, std::uint64_t size,
                                                             std::uint64_t summed, std::uint32_t& sum,
                                                             std::string_view what) {
  const int fd = open_reserved_temporary_file(size);
  if (fd < 0) return nullptr;
  constexpr std::uint64_t piece = 1u << 20;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(std::min(piece, size)));
  } catch (...) {
    ::close(fd);
    throw;
  }
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t n = std::min(piece, size - at);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    if (in.gcount() != static_cast<std::streamsize>(n)) {
      ::close(fd);
      INFERIUM_THROW("Reading the ", what, " failed");
    }
    if (at < summed) sum = blob_checksum_update(sum, bytes.data(), std::min(n, summed - at));
    if (!write_file_bytes(fd, bytes.data(), n, at)) {
      ::close(fd);
      INFERIUM_THROW("Writing the ", what, " into a temporary file failed");
    }
    at += n;
  }
  return std::make_shared<temporary_file_map>(fd, size);
}

}  // namespace inferium::host
