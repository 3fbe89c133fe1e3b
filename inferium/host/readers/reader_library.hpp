#pragma once
// Model-reader libraries: the list of readers (the built-in ones first, then one entry per
// reader library found in a folder), the registry name taken from a library's file name, and
// the loading of a reader library on first use, after which it stays loaded for the process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/host/readers/model_reader.hpp"

namespace inferium::host {

// Makes a new reader instance.
using reader_creator = std::function<model_reader_ptr()>;

// What a reader's data entry point returns, on the heap; the engine copies and deletes it.
struct INFERIUM_API reader_data_record {
  std::string name;
  reader_creator creator;
};

// File names of reader libraries: prefix + registry name + suffix.
inline constexpr const char* reader_library_prefix = "libinfer_";      // 9 characters
inline constexpr const char* reader_library_suffix = "_fmtreader.so";  // 13 characters

// Entry points every reader library exports with C linkage:
//   std::uint64_t inferium_reader_api_version();     must answer reader_api_version
//   reader_data_record* inferium_reader_data();      a new record, owned by the caller
inline constexpr const char* reader_version_entry_name = "inferium_reader_api_version";
inline constexpr const char* reader_data_entry_name = "inferium_reader_data";
inline constexpr std::uint64_t reader_api_version = 1;

using reader_version_entry = std::uint64_t (*)();
using reader_data_entry = reader_data_record* (*)();

// One reader: built in (loaded from the start, no library) or found as a library file.
struct INFERIUM_API reader_entry {
  shared_library_handle library;
  bool loaded = false;
  std::string name;
  reader_creator creator;
  // Loading was tried and failed; it is never tried again.
  bool load_failed = false;
  // The file-name part of the library path; for a built-in reader the registry name of the
  // library that would implement it, or empty.
  std::string file_name;
  std::string path;
  // Why loading failed (kept for diagnostics; loading failures are not raised).
  std::string failure;
};

// Reader names and the registry names of the libraries that implement them.
INFERIUM_API const std::map<std::string, std::string>& reader_name_table();

// The built-in readers, in table order, then one entry per reader library of the folder in
// listing order; an entry whose registry name is already listed is left out.
INFERIUM_API void reader_scan_directory(const std::string& folder, std::vector<reader_entry>& entries);

// Full paths of the folder's files (not folders) named prefix + something + suffix, in listing order.
INFERIUM_API std::vector<std::string> reader_list_candidate_files(const std::string& folder);

// The text between prefix and suffix of the entry's file name; the whole file name when the
// name is not of that form.
INFERIUM_API std::string reader_registry_name(const reader_entry& entry);

// True when the entry's file name is prefix + name + suffix.
INFERIUM_API bool reader_record_matches(const reader_entry& entry, const std::string& name);

// Loads the entry when it was not tried yet; true when it is usable. A loaded library is also
// kept in a process-wide table under the reader's name, so it is never unloaded.
INFERIUM_API bool reader_ensure_loaded(reader_entry& entry);

// Loads the library, checks its version and takes its name and creator; false (with the
// library released and the reason in `failure`) when any step fails.
INFERIUM_API bool reader_load_library(reader_entry& entry);

INFERIUM_API void reader_add_builtin_entries(std::vector<reader_entry>& entries);

// The library of a reader loaded by name so far, or an empty handle.
INFERIUM_API shared_library_handle loaded_reader_library(const std::string& reader_name);

}  // namespace inferium::host
