#include "inferium/host/files/temporary_file_map.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/topology/machine_load.hpp"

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

namespace {

// The descriptor of a file buffer of the C++ library, which keeps it in the buffer's file member.
struct filebuf_descriptor : std::filebuf {
  static int of(std::filebuf& buffer) { return (buffer.*(&filebuf_descriptor::_M_file)).fd(); }
};

}  // namespace

std::shared_ptr<file_stream_map> file_stream_map::map_rest(std::istream& in, std::uint64_t size) {
  auto* buffer = dynamic_cast<std::filebuf*>(in.rdbuf());
  if (buffer == nullptr || !buffer->is_open() || size == 0) return nullptr;
  const int fd = filebuf_descriptor::of(*buffer);
  const std::istream::pos_type place = in.tellg();
  struct stat status {};
  if (fd < 0 || place < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  const auto at = static_cast<std::uint64_t>(static_cast<std::streamoff>(place));
  const auto file_size = static_cast<std::uint64_t>(status.st_size);
  if (at > file_size || size > file_size - at) return nullptr;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  void* map = ::mmap(nullptr, at + size, PROT_READ, MAP_SHARED, own, 0);
  if (map == MAP_FAILED) {
    ::close(own);
    return nullptr;
  }
  std::shared_ptr<file_stream_map> made(new file_stream_map(map, at + size, at, size, own));
  in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
  if (!in) {
    in.clear();
    in.seekg(place);
    return nullptr;
  }
  return made;
}

file_stream_map::file_stream_map(void* map, std::uint64_t mapped, std::uint64_t at, std::uint64_t size,
                                 int fd)
    : map_(map), mapped_(mapped), fd_(fd) {
  show_memory(static_cast<std::uint8_t*>(map) + at, size);
}

file_stream_map::~file_stream_map() {
  forget_memory();
  ::munmap(map_, mapped_);
  ::close(fd_);
}

namespace {

// The stream is read in pieces of this size, each summed while it is still in the caches.
constexpr std::uint64_t read_piece_bytes = std::uint64_t{1} << 19;

void read_piece(std::istream& in, std::uint8_t* into, std::uint64_t size, std::string_view what) {
  in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
  if (in.fail() || in.bad() || static_cast<std::uint64_t>(in.gcount()) != size)
    INFERIUM_THROW("Reading the ", what, " failed");
}

// Pieces that one thread reads and sums while another writes the earlier ones into the file: a
// ring of `ring_pieces` buffers, the reader `ring_pieces` pieces ahead of the writer at most.
class piece_writer {
 public:
  static constexpr std::uint64_t ring_pieces = 4;

  explicit piece_writer(int fd) : fd_(fd), ring_(new std::uint8_t[ring_pieces * read_piece_bytes]) {
    thread_ = std::thread([this] { write_pieces(); });
  }
  ~piece_writer() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  piece_writer(const piece_writer&) = delete;
  piece_writer& operator=(const piece_writer&) = delete;

  // The buffer of the next piece, once the writer has written what it held; false when a write
  // failed.
  bool next_buffer(std::uint8_t*& buffer) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return failed_ || read_ - written_ < ring_pieces; });
    buffer = ring_.get() + (read_ % ring_pieces) * read_piece_bytes;
    return !failed_;
  }
  // Hands the piece in next_buffer's buffer, `n` bytes for `at` in the file, to the writer.
  void hand_on(std::uint64_t n, std::uint64_t at) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      places_[read_ % ring_pieces] = {n, at};
      ++read_;
    }
    changed_.notify_all();
  }
  // Waits for every piece handed on to be written; false when a write failed.
  bool finish() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return failed_ || written_ == read_; });
    return !failed_;
  }

 private:
  void write_pieces() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [this] { return stopping_ || written_ < read_; });
      if (written_ == read_) return;  // stopping, nothing left
      const std::uint64_t slot = written_ % ring_pieces;
      const auto [n, at] = places_[slot];
      guard.unlock();
      const bool ok = write_file_bytes(fd_, ring_.get() + slot * read_piece_bytes, n, at);
      guard.lock();
      if (!ok) failed_ = true;
      ++written_;
      changed_.notify_all();
      if (failed_) return;
    }
  }

  int fd_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::pair<std::uint64_t, std::uint64_t> places_[ring_pieces] = {};
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// Reads the pieces and writes them into the file: on one thread, or where the process may run on
// more than one processor and there are several pieces, with the writes on a thread of their own.
// False when the file takes fewer bytes.
bool copy_pieces_into_file(std::istream& in, int fd, std::uint64_t size, std::uint64_t summed,
                           std::uint32_t& sum, std::string_view what) {
  const auto add = [&](const std::uint8_t* bytes, std::uint64_t n, std::uint64_t at) {
    if (at < summed) sum = blob_checksum_update(sum, bytes, std::min(n, summed - at));
  };
  if (size > 2 * read_piece_bytes && usable_processor_count() > 1) {
    std::unique_ptr<piece_writer> writer;
    try {
      writer = std::make_unique<piece_writer>(fd);
    } catch (const std::system_error&) {
      // No thread for the writes: they are made here.
    }
    if (writer != nullptr) {
      for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t n = std::min(read_piece_bytes, size - at);
        std::uint8_t* piece = nullptr;
        if (!writer->next_buffer(piece)) return false;
        read_piece(in, piece, n, what);
        add(piece, n, at);
        writer->hand_on(n, at);
        at += n;
      }
      return writer->finish();
    }
  }
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[read_piece_bytes]);
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t n = std::min(read_piece_bytes, size - at);
    read_piece(in, piece.get(), n, what);
    add(piece.get(), n, at);
    if (!write_file_bytes(fd, piece.get(), n, at)) return false;
    at += n;
  }
  return true;
}

}  // namespace

std::shared_ptr<temporary_file_map> read_into_temporary_file_map(std::istream& in, std::uint64_t size,
                                                                 std::uint64_t summed, std::uint32_t& sum,
                                                                 std::string_view what) {
  const int fd = open_reserved_temporary_file(size);
  if (fd < 0) return nullptr;
  bool written = false;
  try {
    written = copy_pieces_into_file(in, fd, size, summed, sum, what);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (!written) {
    ::close(fd);
    INFERIUM_THROW("Writing the ", what, " into a temporary file failed");
  }
  return std::make_shared<temporary_file_map>(fd, size);
}

}  // namespace inferium::host
