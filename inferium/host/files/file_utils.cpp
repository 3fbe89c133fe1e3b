/*
 * Tests, creates and lists directories and moves whole files in and out of memory through direct
 * POSIX and C stdio calls. The tests report failure in their result, while creating a directory
 * and writing a file raise an error. Reading does both: a file that cannot be opened or sized
 * gives an empty vector, but one that ends short raises. Handles sit in owning pointers, so early
 * returns and thrown errors still close them.
 */
#include "inferium/host/files/file_utils.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/path_utils.hpp"

namespace inferium::host {

namespace {

constexpr const char* create_directory_failed_text = "cannot create the directory ";  // 28 characters
constexpr const char* create_directory_reason_text = " (";
constexpr const char* create_directory_closing_text = ")";
constexpr const char* write_open_failed_text = "cannot open for writing: ";  // 25 characters
constexpr const char* write_failed_text = "cannot write the file ";          // 22 characters
constexpr const char* write_reason_text = ": ";
constexpr const char* short_read_text = "the file ended early: ";
constexpr const char* short_read_counts_text = ": read ";
constexpr const char* short_read_of_text = " of ";
constexpr const char* short_read_bytes_text = " bytes";

// The result of the close is lost here, so write_file_bytes closes its file itself to see a late
// error.
struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// Shared by the check by path and the check on an open file, so both agree on which files have a
// size.
std::optional<std::uint64_t> regular_size_of(const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return regular_size_of(info);
}

bool is_directory(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

void create_directories_wide(const wide_string& path) {
  if (path.empty()) return;
  const std::string narrow = wide_to_utf8(path);
  if (is_directory(narrow)) return;
  // Parents come first: for "a/b/c" the calls make "a", then "a/b", then "a/b/c". For "/a" the
  // parent is the empty path, which ends the recursion.
  const std::size_t slash = path.rfind(u'/');
  if (slash != wide_string::npos) create_directories_wide(path.substr(0, slash));
  // EEXIST is accepted because the directory can appear after the test above. It also covers a
  // trailing slash: for "a/b/" the recursive call has already made "a/b".
  if (::mkdir(narrow.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error_number = errno != 0 ? errno : EIO;
    INFERIUM_THROW(create_directory_failed_text, narrow, create_directory_reason_text,
                   std::strerror(error_number), create_directory_closing_text);
  }
}

void list_directory_files(const std::string& directory, const directory_entry_callback& callback,
                          bool recursive) {
  dir_ptr dir(::opendir(directory.c_str()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = join_paths({directory, name});
    struct stat info;
    // lstat does not follow links, so a link back to a parent cannot make the recursion endless.
    // An entry that lstat cannot examine is passed on as a file.
    const bool is_dir = ::lstat(entry_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (is_dir && recursive) list_directory_files(entry_path, callback, recursive);
    callback(entry_path, is_dir);
  }
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  file_ptr file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  // The size comes from the open file itself, in 64 bits.
  struct stat info;
  if (::fstat(::fileno(file.get()), &info) != 0) return {};
  const std::optional<std::uint64_t> known = regular_size_of(info);
  if (!known || *known == 0) return {};
  const std::uint64_t size = *known;
  std::vector<std::uint8_t> bytes(size);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A file that shrank after fstat, say from 100 bytes to 60, ends here with 60 of 100; bytes
  // appended after fstat are not read.
  if (got != bytes.size()) {
    INFERIUM_THROW(short_read_text, path, short_read_counts_text, got, short_read_of_text, size,
                   short_read_bytes_text);
  }
  return bytes;
}

void write_file_bytes(const std::string& path, const void* data, std::size_t size) {
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (raw == nullptr) INFERIUM_THROW(write_open_failed_text, path);
  file_ptr file(raw);
  // Data can sit in the stream's buffer until the flush or even the close, so all three report.
  int error_number = 0;
  // Only the first failure is kept, since later steps can fail as a consequence of it. A size of 0
  // skips fwrite, so data may be null then.
  if (size != 0 && std::fwrite(data, 1, size, file.get()) != size) error_number = errno != 0 ? errno : EIO;
  if (std::fflush(file.get()) != 0 && error_number == 0) error_number = errno != 0 ? errno : EIO;
  // release gives up ownership first, so file_closer does not close the stream a second time.
  if (std::fclose(file.release()) != 0 && error_number == 0) error_number = errno != 0 ? errno : EIO;
  if (error_number != 0)
    INFERIUM_THROW(write_failed_text, path, write_reason_text, std::strerror(error_number));
}

void write_file_bytes(const std::string& path, std::vector<std::uint8_t> bytes) {
  write_file_bytes(path, bytes.data(), bytes.size());
}

}  // namespace inferium::host
