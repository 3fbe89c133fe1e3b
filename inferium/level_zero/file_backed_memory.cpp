/*
 * Keeps a process-wide table of shared file maps, keyed by start address, and provides the stream
 * buffer that writes into such files. Once a map is remembered, a range inside it can be traced
 * back to its file and offset, or have its pages given back, until the map is forgotten; each of
 * these lookups goes through map_holding() under one lock. The stream buffer does not use the
 * table: it gathers small writes, sends large ones straight to the file and skips the ranges left
 * out.
 */
#include "inferium/level_zero/file_backed_memory.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::level_zero {
namespace {

struct remembered_map {
  uint64_t size = 0;
  int fd = -1;
  uint64_t file_pages_from = 0;
  std::vector<file_piece> shown;
};

std::mutex& map_lock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed, so that maps released from statics at exit are still found.
std::map<const uint8_t*, remembered_map>& maps() {
  static auto* remembered = new std::map<const uint8_t*, remembered_map>;
  return *remembered;
}

// The remembered map that holds all the `size` bytes at `data`, and their offset `at` in it; null
// when none does. Called under map_lock().
const std::pair<const uint8_t* const, remembered_map>* map_holding(const uint8_t* data, uint64_t size,
                                                                   uint64_t& at) {
  // upper_bound gives the first map that starts after `data`, so the one before it is the last
  // that starts at or below it. With maps at 0x1000 and 0x9000, the address 0x1800 finds the
  // first, with `at` 0x800.
  auto it = maps().upper_bound(data);
  if (it == maps().begin()) return nullptr;
  --it;
  at = static_cast<uint64_t>(data - it->first);
  // Comparing with the bytes left after `at` avoids the sum at + size, which could wrap; `at` is
  // checked first so that the subtraction cannot.
  if (at > it->second.size || size > it->second.size - at) return nullptr;
  return &*it;
}

// Maps the pages of the `size` bytes at `data` before a write copies them into a file: a page
// missing under the write's copy makes the system leave it, map the page and copy again, which for
// the weights of a model whose file was mapped but not yet read took twice as long as mapping all
// their pages in one call first. Memory that cannot be populated so is left as it is.
void populate_for_reading(const void* data, uint64_t size) {
#ifdef MADV_POPULATE_READ
  const uint64_t page = file_map_page_size();
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Rounded outwards to whole pages, since madvise needs an aligned start: 100 bytes at 5000 with
  // pages of 4096 give 4096 to 8192.
  const uintptr_t first = begin / page * page;
  const uintptr_t last = (begin + size + page - 1) / page * page;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

uint64_t file_map_page_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

void remember_file_map(const void* address, uint64_t size, int fd, uint64_t file_pages_from,
                       std::vector<file_piece> shown) {
  std::lock_guard<std::mutex> guard(map_lock());
  maps()[static_cast<const uint8_t*>(address)] = remembered_map{size, fd, file_pages_from, std::move(shown)};
}

void release_file_map_pages(const void* address, uint64_t size) {
  std::lock_guard<std::mutex> guard(map_lock());
  uint64_t at = 0;
  const auto* held = map_holding(static_cast<const uint8_t*>(address), size, at);
  if (held == nullptr) return;
  // Bytes before file_pages_from are not the file's own pages and are kept; a range wholly before
  // it releases nothing.
  const uint64_t from = std::max(at, held->second.file_pages_from);
  if (from < at + size) host::release_file_pages(held->first + from, at + size - from);
}

void forget_file_map(const void* address) {
  std::lock_guard<std::mutex> guard(map_lock());
  maps().erase(static_cast<const uint8_t*>(address));
}

int file_of_mapped_range(const void* address, uint64_t size, uint64_t& offset) {
  std::lock_guard<std::mutex> guard(map_lock());
  uint64_t at = 0;
  const auto* held = map_holding(static_cast<const uint8_t*>(address), size, at);
  if (held == nullptr || held->second.fd < 0) return -1;
  for (const file_piece& p : held->second.shown) {
    // One shared byte is enough to refuse, as a single descriptor and offset could not describe
    // the range. A piece that only touches the range does not count.
    if (p.at < at + size && at < p.at + p.size) return -1;
  }
  offset = at;
  return held->second.fd;
}

bool file_pieces_of_mapped_range(const void* address, uint64_t size, std::vector<file_piece>& pieces) {
  std::lock_guard<std::mutex> guard(map_lock());
  uint64_t at = 0;
  const auto* held = map_holding(static_cast<const uint8_t*>(address), size, at);
  if (held == nullptr || held->second.fd < 0) return false;
  pieces.clear();
  const int own = held->second.fd;
  const uint64_t end = at + size;
  uint64_t position = at;  // in the map
  // Relies on `shown` being in order. For a range of 12288 bytes from 0 and a piece at 4096 of
  // 4096 bytes, the result is the own file's first 4096 bytes, the piece, then the own file from
  // 8192.
  for (const file_piece& p : held->second.shown) {
    if (p.at >= end) break;
    if (p.at + p.size <= position) continue;
    if (p.at > position) pieces.push_back({position - at, p.at - position, own, position});
    const uint64_t first = std::max(position, p.at);
    const uint64_t last = std::min(end, p.at + p.size);
    // When the range begins inside the piece, the offset in the other file moves on by the same
    // distance.
    pieces.push_back({first - at, last - first, p.fd, p.offset + (first - p.at)});
    position = last;
  }
  if (position < end) pieces.push_back({position - at, end - position, own, position});
  return true;
}

file_stream_buffer::file_stream_buffer(int fd, uint64_t at, uint64_t capacity)
    : fd_(fd), at_(at), capacity_(capacity) {}

void file_stream_buffer::write_at(const char* s, uint64_t n, uint64_t position, bool populate) {
  auto write = [&](const char* bytes, uint64_t count, uint64_t from) {
    if (populate) populate_for_reading(bytes, count);
    if (!write_file_bytes(fd_, bytes, count, at_ + from))
      INFERIUM_THROW("The serialized model could not be written to its temporary file");
  };
  const uint64_t end = position + n;
  // Writes the stretches between the left-out ranges. With 100 bytes at position 0 and [40, 60)
  // left out, it writes 0 to 40, moves `s` and `position` on by 60, and the last write covers 60
  // to 100.
  for (const auto& [begin, stop] : left_out_) {
    if (begin >= end) break;
    if (stop <= position) continue;
    if (begin > position) write(s, begin - position, position);
    const uint64_t next = std::min(stop, end);
    s += next - position;
    position = next;
  }
  if (position < end) write(s, end - position, position);
}

void file_stream_buffer::flush() {
  if (pending_ == 0) return;
  write_at(gathered_, pending_, written_, false);
  written_ += pending_;
  pending_ = 0;
}

void file_stream_buffer::put(const char* s, uint64_t n) {
  // written() stays at or below capacity_ because of this check, so the subtraction cannot wrap.
  // Left-out bytes count towards the capacity too.
  if (n > capacity_ - written())
    INFERIUM_THROW("The serialized model does not fit the buffer measured for it");
  if (pending_ + n <= gathered_bytes) {
    std::memcpy(gathered_ + pending_, s, n);
    pending_ += n;
    return;
  }
  // The gathered bytes come earlier in the stream, so they must reach the file, and written_ must
  // move past them, before anything newer is placed.
  flush();
  if (n < gathered_bytes) {
    std::memcpy(gathered_, s, n);
    pending_ = n;
    return;
  }
  write_at(s, n, written_, true);
  written_ += n;
}

file_stream_buffer::int_type file_stream_buffer::overflow(int_type c) {
  // An eof argument carries no character, so nothing is stored and a value other than eof reports
  // success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  put(&byte, 1);
  return c;
}

std::streamsize file_stream_buffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  put(s, static_cast<uint64_t>(n));
  return n;
}

file_stream_buffer::pos_type file_stream_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
  // Enough for tellp(): the position counts from `at_`, not from the file's start, and includes
  // bytes still gathered.
  if (off != 0 || dir != std::ios_base::cur || (which & std::ios_base::out) == 0) {
    throw std::runtime_error("only the current write position can be queried");
  }
  return pos_type(static_cast<off_type>(written()));
}

}  // namespace inferium::level_zero
