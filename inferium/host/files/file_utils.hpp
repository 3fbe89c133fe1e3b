#pragma once
// Directory tests, creation and listing, and reading and writing whole files. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::host {

// True when the path names a directory (symbolic links followed); every failure gives false.
INFERIUM_API bool is_directory(const std::string& path);

// Creates the directory and every missing parent. Nothing happens for the empty path or when the
// directory exists already, also when another thread or process creates it at the same time.
INFERIUM_API void create_directories_wide(const wide_string& path);

using directory_entry_callback = std::function<void(const std::string& entry_path, bool is_directory)>;

// Calls back for every entry of the directory except "." and "..", in the order the system
// returns them. A symbolic link counts as a file, whatever it points to, and is never descended
// into. With `recursive`, the entries of a subdirectory come before the subdirectory itself.
// A directory that cannot be opened gives no calls and no error.
INFERIUM_API void list_directory_files(const std::string& directory, const directory_entry_callback& callback,
                                       bool recursive);

// The size in bytes of a regular file (symbolic links followed); empty for anything else.
INFERIUM_API std::optional<std::uint64_t> regular_file_size(const std::string& path);

// The whole file; empty when it cannot be opened, is empty or is not a regular file. A read that
// ends before the file's size raises an error naming the path.
INFERIUM_API std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// Creates or truncates the file and writes the bytes; a file that cannot be opened or written
// raises an error naming the path.
INFERIUM_API void write_file_bytes(const std::string& path, const void* data, std::size_t size);
INFERIUM_API void write_file_bytes(const std::string& path, std::vector<std::uint8_t> bytes);

}  // namespace inferium::host
