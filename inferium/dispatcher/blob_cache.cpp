/*
 * Stores compiled blobs as one file per key and hands them back as input streams. A write fills a
 * temporary file and renames it into place; a read uses a plain file stream or, on request, a
 * stream buffer over a memory mapping. The writer and reader callbacks run inside the calls on
 * streams local to them, so a callback must not keep its stream. Writing, reading and removing
 * build the file name with the same function and so agree on the file.
 */
#include "inferium/dispatcher/blob_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/files/path_checks.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* open_failed_text = "Cannot open the compiled-blob file for writing: ";
constexpr const char* write_failed_text = "Writing the compiled-blob file failed: ";
constexpr const char* rename_failed_text = "Cannot move the written compiled blob into place: ";
constexpr const char* temporary_infix = ".partial.";

std::atomic<std::uint64_t> temporary_counter{0};

// The process id keeps processes apart and the atomic counter keeps threads of one process apart.
// For "k.blob" in process 1234 the first name is "k.blob.partial.1234.0". It lies in the same
// directory as the final file because a rename cannot cross file systems.
std::string temporary_path_for(const std::string& final_path) {
  return final_path + temporary_infix + std::to_string(static_cast<long long>(::getpid())) + "." +
         std::to_string(temporary_counter.fetch_add(1));
}

// Removes the temporary file unless the write got as far as renaming it.
class temporary_file_guard {
 public:
  explicit temporary_file_guard(std::string path) : path_(std::move(path)) {}
  ~temporary_file_guard() {
    // An empty path means released. The destructor also runs when the writer callback throws, so
    // that case is cleaned up too.
    if (!path_.empty()) std::remove(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

void log_cache_not_used(const std::string& reason) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fprintf(stderr, "[WARN] The compiled-model cache is not used: %s\n", reason.c_str());
  std::fflush(stderr);
}

cache_config blob_cache_config_from_directory(const std::string& directory) {
  cache_config config;
  config.directory = directory;
  if (!directory.empty()) {
    // A folder that cannot be made is a cache that finds nothing and stores nothing: each compile
    // goes on without it and says why when it stores.
    try {
      // Only core::general_error is absorbed here; an exception of another type leaves the
      // function.
      host::create_directories_wide(host::utf8_to_wide(directory));
    } catch (const core::general_error&) {
    }
    config.manager = std::make_shared<file_blob_cache_manager>(directory);
  }
  return config;
}

host::wide_string blob_file_path(const file_blob_cache_manager& cache, const std::string& key) {
  const std::string file_name = key + blob_file_extension;
  // Without this case an empty directory would give "/" plus the file name, a path at the file
  // system root.
  if (cache.directory().empty()) return host::utf8_to_wide(file_name);
  return host::utf8_to_wide(cache.directory() + "/" + file_name);
}

void file_blob_cache_manager::write_entry(const std::string& key, const blob_writer& writer) {
  const std::string path = host::wide_to_utf8(blob_file_path(*this, key));
  const std::string temporary = temporary_path_for(path);
  // Declared before the stream and outside its block, so on a failure the stream is closed first
  // and the file removed afterwards.
  temporary_file_guard guard(temporary);
  {
    // The inner block ends the stream's life, and so closes the file, before the rename.
    std::ofstream stream;
    stream.imbue(std::locale::classic());
    stream.open(temporary, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream.is_open()) INFERIUM_THROW(open_failed_text, temporary, ": ", std::strerror(errno));
    writer(stream);
    // Buffered bytes may fail only when they reach the file, for example on a full disk, so the
    // state is tested after the flush.
    stream.flush();
    if (!stream) INFERIUM_THROW(write_failed_text, temporary);
  }
  // On POSIX the rename replaces an earlier blob in one step, and a reader that already has the
  // old file open goes on reading the old content.
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    INFERIUM_THROW(rename_failed_text, path, ": ", std::strerror(errno));
  guard.release();
}

void file_blob_cache_manager::read_entry(const std::string& key, bool use_memory_map,
                                         const blob_reader& reader) {
  const host::wide_string wide_path = blob_file_path(*this, key);
  const std::string path = host::wide_to_utf8(wide_path);
  if (!host::file_exists(path)) return;
  if (use_memory_map) {
    auto buffer = std::make_shared<mapped_blob_buffer>(host::map_file_read_only(wide_path));
    mapped_blob_streambuf streambuf(buffer);
    std::istream stream(&streambuf);
    stream.imbue(std::locale::classic());
    reader(stream);
    return;
  }
  std::ifstream stream;
  stream.imbue(std::locale::classic());
  stream.open(path, std::ios::binary | std::ios::in);
  // The file can vanish between the existence test and the open; that counts as a missing blob,
  // and the reader is not called.
  if (!stream.is_open()) return;
  reader(stream);
}

void file_blob_cache_manager::remove_entry(const std::string& key) {
  const std::string path = host::wide_to_utf8(blob_file_path(*this, key));
  if (host::file_exists(path)) std::remove(path.c_str());
}

mapped_blob_buffer::mapped_blob_buffer(std::shared_ptr<host::mapped_file> file) : file_(std::move(file)) {
  if (file_ && file_->data() != nullptr) {
    // The cast only fits the pointer to show_memory. The mapping is read-only, so nothing may
    // write through this buffer.
    show_memory(const_cast<std::uint8_t*>(file_->data()), file_->size());
  }
}

mapped_blob_buffer::~mapped_blob_buffer() {
  // The view is given up before this object's hold on the mapping, so the base does not outlast
  // the memory it shows.
  forget_memory();
  file_.reset();
}

// Members are initialised in the order the class declares them: `data_` and `size_` read from
// `buffer` before it is moved into `buffer_`. Declaring `buffer_` first would make them read
// through an empty pointer.
mapped_blob_streambuf::mapped_blob_streambuf(std::shared_ptr<mapped_blob_buffer> buffer)
    : data_(static_cast<const std::uint8_t*>(buffer->data())),
      size_(buffer->size()),
      buffer_(std::move(buffer)) {
  if (data_ == nullptr) size_ = 0;
}

std::streamsize mapped_blob_streambuf::showmanyc() { return static_cast<std::streamsize>(size_ - position_); }

// Peeks without advancing. to_int_type keeps a 0xFF byte (255) distinct from end of file.
mapped_blob_streambuf::int_type mapped_blob_streambuf::underflow() {
  if (position_ >= size_) return traits_type::eof();
  return traits_type::to_int_type(static_cast<char_type>(data_[position_]));
}

// The inherited version advances through the get area, which this class does not have, so the
// position is moved here.
mapped_blob_streambuf::int_type mapped_blob_streambuf::uflow() {
  const int_type value = underflow();
  if (value != traits_type::eof()) ++position_;
  return value;
}

// Gives a short count at the end: with size 10, position 8 and count 5 it copies 2 bytes and stops
// at position 10. Nothing is copied when nothing is left, as `data_` may then be null.
std::streamsize mapped_blob_streambuf::xsgetn(char_type* destination, std::streamsize count) {
  if (count <= 0) return 0;
  const std::uint64_t available = size_ - position_;
  const std::uint64_t taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), available);
  if (taken != 0) std::memcpy(destination, data_ + position_, taken);
  position_ += taken;
  return static_cast<std::streamsize>(taken);
}

mapped_blob_streambuf::pos_type mapped_blob_streambuf::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
  if (direction != std::ios_base::cur || (which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  // Checked in signed arithmetic: the new position must stay within [0, size].
  const auto current = static_cast<long long>(position_);
  const auto size = static_cast<long long>(size_);
  // With size 10 and position 4, offsets from -4 to 6 are accepted. Offset 0 just returns the
  // position, which is what tellg relies on.
  if (offset < -current || offset > size - current) return pos_type(off_type(-1));
  position_ = static_cast<std::uint64_t>(current + offset);
  return pos_type(static_cast<off_type>(position_));
}

}  // namespace inferium::dispatcher
