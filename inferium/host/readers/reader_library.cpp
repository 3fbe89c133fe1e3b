/*
 * Builds the list of readers and turns a library file into a usable reader on demand. A scan adds
 * the built-in readers, then an unloaded entry for each matching file with a new registry name;
 * reader_ensure_loaded later loads such an entry once and records the outcome in its flags.
 * Entries are changed without a lock here, so callers must serialise access to them. The mutex in
 * this code guards only the process-wide table of loaded libraries.
 */
#include "inferium/host/readers/reader_library.hpp"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "inferium/host/readers/builtin_readers.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/files/path_utils.hpp"

namespace inferium::host {

namespace {

constexpr const char* bad_version_text = "reader library version ";
constexpr const char* expected_version_text = " is not the supported version 1";
constexpr const char* no_record_text = "the reader data entry point returned nothing";

struct loaded_library_table {
  std::mutex mutex;
  std::unordered_map<std::string, shared_library_handle> libraries;
};

// Lives until the process ends, so that no reader library is unloaded while code of it may run.
loaded_library_table& loaded_libraries() {
  static loaded_library_table* table = new loaded_library_table();
  return *table;
}

// Prefix and suffix may share the underscore: libinfer_fmtreader.so passes this test, and
// reader_registry_name then returns it whole, because its suffix starts at 8, inside the
// 9-character prefix.
bool is_reader_file_name(std::string_view name) {
  const std::string_view prefix = reader_library_prefix;
  const std::string_view suffix = reader_library_suffix;
  return name.size() > suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

const std::map<std::string, std::string>& reader_name_table() {
  static const std::map<std::string, std::string> table = {
      {"mx", "mx"},         {"flat", "flat"},       {"tg", "text_graph"}, {"bundle", "bundle_archives"},
      {"lambda", "lambda"}, {"builder", "builder"},
  };
  return table;
}

void reader_scan_directory(const std::string& folder, std::vector<reader_entry>& entries) {
  // Built-in readers must come first, since the check below keeps the earlier of two entries with
  // the same registry name. A built-in "tg" has the file name "text_graph", so
  // libinfer_text_graph_fmtreader.so is left out.
  reader_add_builtin_entries(entries);
  for (const std::string& path : reader_list_candidate_files(folder)) {
    reader_entry entry;
    entry.path = path;
    entry.file_name = file_name(path);
    const std::string registry_name = reader_registry_name(entry);
    bool known = false;
    for (const reader_entry& listed : entries) {
      if (reader_registry_name(listed) == registry_name) known = true;
    }
    if (!known) entries.push_back(std::move(entry));
  }
}

std::vector<std::string> reader_list_candidate_files(const std::string& folder) {
  std::vector<std::string> paths;
  list_directory_files(
      folder,
      [&](const std::string& path, bool is_folder) {
        if (!is_folder && is_reader_file_name(file_name(path))) paths.push_back(path);
      },
      false);
  return paths;
}

std::string reader_registry_name(const reader_entry& entry) {
  const std::string& name = entry.file_name;
  const std::string_view prefix = reader_library_prefix;
  const std::string_view suffix = reader_library_suffix;
  const std::size_t suffix_at = name.rfind(suffix);
  // A prefix and suffix that overlap leave no text between them: the name is not of the form.
  if (name.find(prefix) == 0 && suffix_at != std::string::npos && suffix_at + suffix.size() == name.size() &&
      suffix_at >= prefix.size()) {
    // For libinfer_flat_fmtreader.so the suffix starts at 13, so 13 - 9 = 4 characters from
    // position 9 give "flat".
    return name.substr(prefix.size(), suffix_at - prefix.size());
  }
  return name;
}

bool reader_record_matches(const reader_entry& entry, const std::string& name) {
  return entry.file_name == reader_library_prefix + name + reader_library_suffix;
}

bool reader_ensure_loaded(reader_entry& entry) {
  if (entry.loaded) return true;
  if (entry.load_failed) return false;
  if (!reader_load_library(entry)) {
    entry.load_failed = true;
    return false;
  }
  loaded_library_table& table = loaded_libraries();
  std::lock_guard<std::mutex> lock(table.mutex);
  // emplace keeps the library already stored when a second one reports the same reader name; the
  // later library is then held by its entry, not by this table.
  table.libraries.emplace(entry.name, entry.library);
  return true;
}

bool reader_load_library(reader_entry& entry) {
  // Declared outside the try so that the library is still held in the handler, where what() may
  // run code of an exception thrown by the library.
  shared_library_handle library;
  try {
    library = load_shared_library(utf8_to_wide(entry.path).c_str());
    auto version =
        reinterpret_cast<reader_version_entry>(shared_library_symbol(library, reader_version_entry_name));
    // The version is checked before the data entry point is called, because the record is a C++
    // object whose layout both sides must agree on. A library that answers 2 is refused here.
    const std::uint64_t answered = version();
    if (answered != reader_api_version) {
      entry.failure = core::message_parts(bad_version_text, answered, expected_version_text);
      return false;
    }
    auto data = reinterpret_cast<reader_data_entry>(shared_library_symbol(library, reader_data_entry_name));
    // Takes ownership at once, so the record is deleted even if copying its name or creator
    // throws.
    std::unique_ptr<reader_data_record> record(data());
    if (!record) {
      entry.failure = no_record_text;
      return false;
    }
    entry.name = record->name;
    entry.creator = record->creator;
    // The record's code is the library's: release it while the library is still held.
    record.reset();
  } catch (const std::exception& e) {
    entry.failure = e.what();
    return false;
  }
  // The entry receives the library only after all steps have succeeded; on an earlier return the
  // local handle lets it go.
  entry.library = std::move(library);
  entry.loaded = true;
  return true;
}

void reader_add_builtin_entries(std::vector<reader_entry>& entries) {
  for (const builtin_reader& reader : builtin_reader_table()) {
    std::unique_ptr<reader_data_record> record(reader.data());
    reader_entry entry;
    entry.name = record->name;
    entry.creator = record->creator;
    // Marked as loaded so that reader_ensure_loaded returns at once and never tries the empty
    // path. Built-in readers therefore do not enter the library table.
    entry.loaded = true;
    const auto& names = reader_name_table();
    const auto known = names.find(entry.name);
    // A reader missing from the name table keeps an empty file name and can be matched by its
    // reader name only.
    if (known != names.end()) entry.file_name = known->second;
    entries.push_back(std::move(entry));
  }
}

shared_library_handle loaded_reader_library(const std::string& reader_name) {
  loaded_library_table& table = loaded_libraries();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.libraries.find(reader_name);
  return found == table.libraries.end() ? shared_library_handle() : found->second;
}

}  // namespace inferium::host
