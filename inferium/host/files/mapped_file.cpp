#include "inferium/host/files/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* open_failed_text = "cannot open the file ";  // 21 characters
constexpr const char* open_failed_reason_text =
    " for mapping: it is missing or cannot be read";                        // 45 characters
constexpr const char* size_failed_text = "cannot read the size of file ";   // 29 characters
constexpr const char* mapping_failed_text = "cannot map the file ";         // 20 characters
constexpr const char* view_failed_text = "cannot map a view of the file ";  // 30 characters

}  // namespace

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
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
  set_file(file_descriptor);
  struct stat info;
  if (::fstat(file_, &info) != 0 || info.st_size < 0) INFERIUM_THROW(size_failed_text, path);
  size_ = static_cast<std::uint64_t>(info.st_size);
  if (size_ == 0) return;
  if (size_ > SIZE_MAX) INFERIUM_THROW(mapping_failed_text, path);
  void* view = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, file_, 0);
  if (view == MAP_FAILED) INFERIUM_THROW(view_failed_text, path);
  data_ = static_cast<const std::uint8_t*>(view);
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
