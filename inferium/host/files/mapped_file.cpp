/*
 * Maps whole files into memory read-only and remembers which address range belongs to which open
 * descriptor. Opening a non-empty file records its start, size and descriptor in one table, and
 * the destructor takes the entry out again. file_of_mapped_file searches that table, so code that
 * holds only a pointer can get back to the file behind it. The table is used under one mutex, as
 * files may be opened, released and looked up on different threads.
 */
#include "inferium/host/files/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* open_failed_text = "cannot open the file ";  // 21 characters
constexpr const char* open_failed_reason_text =
    " for mapping: it is missing or cannot be read";                        // 45 characters
constexpr const char* size_failed_text = "cannot read the size of file ";   // 29 characters
constexpr const char* mapping_failed_text = "cannot map the file ";         // 20 characters
constexpr const char* view_failed_text = "cannot map a view of the file ";  // 30 characters

// The maps of the live mapped files by their start: their sizes and descriptors. Never destroyed,
// so that files released from statics at exit are still found.
std::mutex& live_maps_lock() {
  static std::mutex lock;
  return lock;
}
std::map<const std::uint8_t*, std::pair<std::uint64_t, int>>& live_maps() {
  static auto* maps = new std::map<const std::uint8_t*, std::pair<std::uint64_t, int>>;
  return *maps;
}

}  // namespace

mapped_file::~mapped_file() {
  if (data_ != nullptr) {
    {
      // The entry goes before the unmapping. Once unmapped, the same address can be given to a new
      // map on another thread, and a late erase would remove that map's entry instead.
      std::lock_guard<std::mutex> guard(live_maps_lock());
      live_maps().erase(data_);
    }
    ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
  }
  data_ = nullptr;
  if (mapping_ != -1) ::close(mapping_);
  mapping_ = -1;
  if (file_ != -1) ::close(file_);
  file_ = -1;
}

void mapped_file::set_file(int file_descriptor) {
  if (file_ != -1 && file_ != file_descriptor) ::close(file_);
  file_ = file_descriptor;
}

void mapped_file::open(const std::string& path, int file_descriptor) {
  if (file_descriptor == -1) INFERIUM_THROW(open_failed_text, path, open_failed_reason_text);
  // Ownership is taken before the checks, so when one of them throws, the destructor still closes
  // the descriptor.
  set_file(file_descriptor);
  struct stat info;
  if (::fstat(file_, &info) != 0 || info.st_size < 0) INFERIUM_THROW(size_failed_text, path);
  size_ = static_cast<std::uint64_t>(info.st_size);
  // mmap refuses a length of 0, so an empty file keeps a null data_ and gets no table entry.
  if (size_ == 0) return;
  if (size_ > SIZE_MAX) INFERIUM_THROW(mapping_failed_text, path);
  void* view = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, file_, 0);
  if (view == MAP_FAILED) INFERIUM_THROW(view_failed_text, path);
  data_ = static_cast<const std::uint8_t*>(view);
  std::lock_guard<std::mutex> guard(live_maps_lock());
  live_maps()[data_] = {size_, file_};
}

int file_of_mapped_file(const void* address, std::uint64_t size, std::uint64_t& offset) {
  const auto* data = static_cast<const std::uint8_t*>(address);
  std::lock_guard<std::mutex> guard(live_maps_lock());
  // upper_bound gives the first map that starts past the address, so the one before it is the only
  // candidate. With a map of 500 bytes at 1000, address 1200 gives offset 200 and leaves room for
  // 300 bytes; a size of 301 gives -1. Comparing with the remaining room avoids an overflowing
  // sum.
  auto it = live_maps().upper_bound(data);
  if (it == live_maps().begin()) return -1;
  --it;
  const auto at = static_cast<std::uint64_t>(data - it->first);
  if (at > it->second.first || size > it->second.first - at) return -1;
  offset = at;
  return it->second.second;
}

std::shared_ptr<mapped_file> map_file_read_only_narrow(const std::string& path) {
  auto file = std::make_shared<mapped_file>();
  // Non-blocking, so that opening a pipe cannot hang; it does not change reads of regular files.
  file->open(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file;
}

std::shared_ptr<mapped_file> map_file_read_only(const wide_string& path) {
  return map_file_read_only_narrow(wide_to_utf8(path));
}

}  // namespace inferium::host
