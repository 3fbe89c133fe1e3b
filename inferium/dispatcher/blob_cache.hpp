#pragma once
// The compiled-blob cache: one file per cache key in the cache directory, holding a one-line XML
// header (build version, model file identity, runtime properties) and then the compiled model's
// exported bytes. The configuration a plugin is given names the directory and the manager that
// stores blobs there (none when the directory is empty).

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/mapped_file.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::dispatcher {

using blob_writer = std::function<void(std::ostream&)>;
using blob_reader = std::function<void(std::istream&)>;

class INFERIUM_API blob_cache_manager {
 public:
  virtual ~blob_cache_manager() = default;
  // Stores what the writer writes under the key, replacing an earlier blob.
  virtual void write_entry(const std::string& key, const blob_writer& writer) = 0;
  // Hands the stored blob to the reader; a missing blob means the reader is not called.
  virtual void read_entry(const std::string& key, bool use_memory_map, const blob_reader& reader) = 0;
  virtual void remove_entry(const std::string& key) = 0;
};

// File extension of blob files (5 characters).
inline constexpr const char* blob_file_extension = ".blob";

// Stores one blob file per cache key in its directory.
class INFERIUM_API file_blob_cache_manager : public blob_cache_manager {
 public:
  explicit file_blob_cache_manager(std::string directory) : directory_(std::move(directory)) {}
  const std::string& directory() const { return directory_; }

  // The stream is in the classic locale; the process locale is left alone. The blob is written
  // to a temporary file beside the final one and renamed over it once complete, so that a reader
  // never sees a half-written blob; a failed write removes the temporary and raises.
  void write_entry(const std::string& key, const blob_writer& writer) override;
  void read_entry(const std::string& key, bool use_memory_map, const blob_reader& reader) override;
  void remove_entry(const std::string& key) override;

 private:
  std::string directory_;
};

using file_blob_cache = file_blob_cache_manager;

// Says on the standard error stream that the compiled-model cache is not used for a compile, and
// why (a cache folder that is a file, lies below one or cannot be written): a cache that cannot
// work leaves the compile to go on without it.
INFERIUM_API void log_cache_not_used(const std::string& reason);

struct INFERIUM_API cache_config {
  std::string directory;
  std::shared_ptr<blob_cache_manager> manager;
};

// An empty directory gives no manager; otherwise the directory (and its missing parents) is
// created and a file manager made.
INFERIUM_API cache_config blob_cache_config_from_directory(const std::string& directory);

// The blob file of a key: the directory, '/' and the key with the blob extension, or the file
// name alone for an empty directory.
INFERIUM_API host::wide_string blob_file_path(const file_blob_cache_manager& cache, const std::string& key);

// One cache access of a compile: the manager, the key and the model path (empty for compiles
// from text or from a model object).
struct INFERIUM_API blob_cache_context {
  blob_cache_context(std::shared_ptr<blob_cache_manager> manager_handle, std::string path)
      : manager(std::move(manager_handle)), model_path(std::move(path)) {}
  std::shared_ptr<blob_cache_manager> manager;
  std::string key;
  std::string model_path;
};

// A memory-mapped blob file shown as a read-only buffer; keeps the mapping alive.
class INFERIUM_API mapped_blob_buffer final : public host::aligned_buffer {
 public:
  explicit mapped_blob_buffer(std::shared_ptr<host::mapped_file> file);
  ~mapped_blob_buffer() override;

 private:
  std::shared_ptr<host::mapped_file> file_;
};

// An input stream buffer over a mapped blob. It keeps no get area, so every read goes through
// the operations below. Only relative seeks on the input side are offered; one that would leave
// [0, size] fails and the position stays.
class INFERIUM_API mapped_blob_streambuf final : public std::streambuf {
 public:
  explicit mapped_blob_streambuf(std::shared_ptr<mapped_blob_buffer> buffer);

  std::uint64_t position() const { return position_; }

 protected:
  std::streamsize showmanyc() override;
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsgetn(char_type* destination, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::shared_ptr<mapped_blob_buffer> buffer_;
};

}  // namespace inferium::dispatcher
