#include "inferium/level_zero/compiled_blob_bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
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

// A read-only shared map of a temporary file, remembered as one (file_backed_memory.hpp) so that
// the graph extension maps its pages again and a plan gives back the pages of what it has packed.
class file_blob_map {
 public:
  file_blob_map(int fd, void* address, uint64_t size) : fd_(fd), address_(address), size_(size) {
    remember_file_map(address_, size_, fd_, 0);
  }
  ~file_blob_map() {
    forget_file_map(address_);
    ::munmap(address_, size_);
    ::close(fd_);
  }
  file_blob_map(const file_blob_map&) = delete;
  file_blob_map& operator=(const file_blob_map&) = delete;

 private:
  int fd_;
  void* address_;
  uint64_t size_;
};

constexpr const char* file_write_failure = "Writing the compiled model into a temporary file failed";

// Pieces that one thread reads and sums while another writes the earlier ones into the file: a
// ring of `ring_pieces` buffers, the reader `ring_pieces` pieces ahead of the writer at most.
class piece_writer {
 public:
  static constexpr uint64_t ring_pieces = 4;

  explicit piece_writer(int fd) : fd_(fd), ring_(new uint8_t[ring_pieces * read_piece_bytes]) {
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

  // The buffer of the next piece, once the writer has written what it held; a failed write is a
  // general error.
  uint8_t* next_buffer() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return failed_ || read_ - written_ < ring_pieces; });
    if (failed_) INFERIUM_THROW(file_write_failure);
    return ring_.get() + (read_ % ring_pieces) * read_piece_bytes;
  }
  // Hands the piece in next_buffer's buffer, `n` bytes for `at` in the file, to the writer.
  void hand_on(uint64_t n, uint64_t at) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      places_[read_ % ring_pieces] = {n, at};
      ++read_;
    }
    changed_.notify_all();
  }
  // Waits for every piece handed on to be written.
  void finish() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return failed_ || written_ == read_; });
    if (failed_) INFERIUM_THROW(file_write_failure);
  }

 private:
  void write_pieces() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [this] { return stopping_ || written_ < read_; });
      if (written_ == read_) return;  // stopping, nothing left
      const uint64_t slot = written_ % ring_pieces;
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
  std::unique_ptr<uint8_t[]> ring_;
  std::pair<uint64_t, uint64_t> places_[ring_pieces] = {};
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t read_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// Reads the pieces and writes them into the file: on one thread, or where the process may run on
// more than one processor and there are several pieces, with the writes on a thread of their own
// while the next pieces are read and summed.
void copy_pieces_into_file(std::istream& stream, int fd, uint64_t size, uint32_t& checksum, uint64_t summed) {
  const auto sum = [&](const uint8_t* bytes, uint64_t n, uint64_t at) {
    if (at < summed) checksum = host::blob_checksum_update(checksum, bytes, std::min(n, summed - at));
  };
  if (size > 2 * read_piece_bytes && compute::hardware_thread_count() > 1) {
    std::unique_ptr<piece_writer> writer;
    try {
      writer = std::make_unique<piece_writer>(fd);
    } catch (const std::system_error&) {
      // No thread for the writes: they are made here.
    }
    if (writer != nullptr) {
      for (uint64_t at = 0; at < size;) {
        const uint64_t n = std::min(read_piece_bytes, size - at);
        uint8_t* piece = writer->next_buffer();
        read_piece(stream, piece, n);
        sum(piece, n, at);
        writer->hand_on(n, at);
        at += n;
      }
      writer->finish();
      return;
    }
  }
  std::unique_ptr<uint8_t[]> piece(new uint8_t[read_piece_bytes]);
  for (uint64_t at = 0; at < size;) {
    const uint64_t n = std::min(read_piece_bytes, size - at);
    read_piece(stream, piece.get(), n);
    sum(piece.get(), n, at);
    if (!write_file_bytes(fd, piece.get(), n, at)) INFERIUM_THROW(file_write_failure);
    at += n;
  }
}

// The bytes in a temporary file, written piece by piece from buffers the caches hold; empty when
// no such file can be had (the caller reads into the heap).
compiled_blob_bytes read_into_file(std::istream& stream, uint64_t size, uint32_t& checksum, uint64_t summed) {
  const int fd = open_reserved_temporary_file(size);
  if (fd < 0) return {};
  try {
    copy_pieces_into_file(stream, fd, size, checksum, summed);
  } catch (...) {
    ::close(fd);
    throw;
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    INFERIUM_THROW("The compiled model's temporary file could not be mapped");
  }
  std::shared_ptr<file_blob_map> held;
  try {
    held = std::make_shared<file_blob_map>(fd, map, size);
  } catch (...) {
    ::munmap(map, size);
    ::close(fd);
    throw;
  }
  return compiled_blob_bytes(std::move(held), static_cast<const uint8_t*>(map), size);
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
