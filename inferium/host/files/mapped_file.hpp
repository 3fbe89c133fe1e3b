#pragma once
// Read-only memory maps of whole files.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::host {

// A whole file mapped read-only; the view stays valid while the object lives. Made only through
// the map functions below and shared by pointer. The bytes must not be read past a truncation of
// the file by someone else (the system then signals the reader).
class INFERIUM_API mapped_file {
 public:
  mapped_file() = default;
  virtual ~mapped_file();
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  // Null for an empty file.
  const std::uint8_t* data() const { return data_; }
  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Takes over the open file descriptor and maps the whole file; `path` serves for messages.
  // On an error the object keeps what it holds so far and releases it when destroyed.
  void open(const std::string& path, int file_descriptor);

 private:
  void set_file(int file_descriptor);

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  int file_ = -1;
  // The mapping needs no handle of its own here; the field stays -1.
  int mapping_ = -1;
};

INFERIUM_API std::shared_ptr<mapped_file> map_file_read_only(const wide_string& path);
INFERIUM_API std::shared_ptr<mapped_file> map_file_read_only_narrow(const std::string& path);

// The file of a live mapped file whose map holds the `size` bytes at `address`, and their offset in
// it; -1 when none holds them all. The descriptor is the mapped file's: valid while it lives, so a
// caller that keeps the file beyond that duplicates it.
INFERIUM_API int file_of_mapped_file(const void* address, std::uint64_t size, std::uint64_t& offset);

}  // namespace inferium::host
