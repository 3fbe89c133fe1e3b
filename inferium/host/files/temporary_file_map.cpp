#include "inferium/host/files/temporary_file_map.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/topology/machine_load.hpp"

namespace inferium::host {

int open_reserved_temporary_file(std::uint64_t size) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A file past the process's file-size limit is no room: the system would end the process
  // (SIGXFSZ) at the reservation instead of failing it.
  rlimit file_size{};
  const bool over_limit = ::getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
                          size > static_cast<std::uint64_t>(file_size.rlim_cur);
  struct statfs system {};
  if (over_limit || ::fstatfs(fd, &system) != 0 || system.f_type == TMPFS_MAGIC ||
      system.f_type == RAMFS_MAGIC || size > static_cast<std::uint64_t>(INT64_MAX) ||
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

// 129^n, wrapping at 32 bits: what the checksum of a run of bytes is multiplied by as n more follow.
std::uint32_t checksum_power(std::uint64_t n) {
  std::uint32_t result = 1;
  for (std::uint32_t base = 129u; n != 0; n >>= 1, base *= base) {
    if ((n & 1) != 0) result *= base;
  }
  return result;
}

bool read_file_bytes(int fd, std::uint8_t* into, std::uint64_t size, std::uint64_t at) {
  while (size != 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    at += static_cast<std::uint64_t>(got);
    size -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// The bytes of a stream of the C++ library over a regular file, copied into `fd` by several
// threads at once, each over a part of its own that it reads from the file, sums and writes; the
// parts' checksums are joined in order (the checksum is linear: the sum of A then B is A's times
// 129^|B| plus B's from 0). The stream moves past the bytes. False, with the stream where it was
// and the checksum as it was, where the stream reads no such file, a part would be too small to pay
// for its thread, or a part could not be read or written (a file cut short meanwhile): the caller
// reads the stream in pieces then.
bool copy_file_stream_parts(std::istream& in, int fd, std::uint64_t size, std::uint64_t summed,
                            std::uint32_t& sum) {
  constexpr std::uint64_t least_part = std::uint64_t{4} << 20;
  const int parts = static_cast<int>(std::min<std::uint64_t>(
      size / least_part, static_cast<std::uint64_t>(std::min(8, usable_processor_count()))));
  auto* buffer = dynamic_cast<std::filebuf*>(in.rdbuf());
  if (parts < 2 || buffer == nullptr || !buffer->is_open()) return false;
  const int from = filebuf_descriptor::of(*buffer);
  const std::istream::pos_type place = in.tellg();
  struct stat status {};
  if (from < 0 || place < 0 || ::fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto start = static_cast<std::uint64_t>(static_cast<std::streamoff>(place));
  const auto file_size = static_cast<std::uint64_t>(status.st_size);
  if (start > file_size || size > file_size - start) return false;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(parts), 0);
  std::atomic<bool> failed{false};
  const auto first_of = [&](int part) {
    return size * static_cast<std::uint64_t>(part) / static_cast<std::uint64_t>(parts);
  };
  const auto copy_part = [&](int part) {
    std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[read_piece_bytes]);
    if (piece == nullptr) {
      failed = true;
      return;
    }
    std::uint32_t h = 0;
    const std::uint64_t last = first_of(part + 1);
    for (std::uint64_t at = first_of(part); at < last && !failed.load(std::memory_order_relaxed);) {
      const std::uint64_t n = std::min(read_piece_bytes, last - at);
      if (!read_file_bytes(from, piece.get(), n, start + at) || !write_file_bytes(fd, piece.get(), n, at)) {
        failed = true;
        return;
      }
      if (at < summed) h = blob_checksum_update(h, piece.get(), std::min(n, summed - at));
      at += n;
    }
    sums[static_cast<std::size_t>(part)] = h;
  };
  std::vector<std::thread> helpers;
  int part = 1;
  try {
    for (; part < parts; ++part) helpers.emplace_back(copy_part, part);
  } catch (const std::system_error&) {
    // No thread for the parts left: they are copied here.
  }
  copy_part(0);
  for (int rest = part; rest < parts; ++rest) copy_part(rest);
  for (std::thread& helper : helpers) helper.join();
  if (failed) return false;
  std::uint32_t joined = sum;
  for (int p = 0; p < parts; ++p) {
    const std::uint64_t first = first_of(p);
    const std::uint64_t counted = first < summed ? std::min(first_of(p + 1), summed) - first : 0;
    joined = joined * checksum_power(counted) + sums[static_cast<std::size_t>(p)];
  }
  in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
  if (!in) {
    in.clear();
    in.seekg(place);
    return false;
  }
  sum = joined;
  return true;
}

}  // namespace

std::shared_ptr<temporary_file_map> read_into_temporary_file_map(std::istream& in, std::uint64_t size,
                                                                 std::uint64_t summed, std::uint32_t& sum,
                                                                 std::string_view what) {
  const int fd = open_reserved_temporary_file(size);
  if (fd < 0) return nullptr;
  if (copy_file_stream_parts(in, fd, size, summed, sum))
    return std::make_shared<temporary_file_map>(fd, size);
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
