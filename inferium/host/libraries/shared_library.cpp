#include "inferium/host/libraries/shared_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/path_utils.hpp"
#include "inferium/core/text_utils.hpp"

namespace inferium::host {

namespace {

constexpr const char* library_prefix = "lib";
constexpr const char* library_extension = "so";
constexpr const char* library_suffix = ".so";

constexpr const char* module_query_failed_text = "cannot find the library file: ";  // 30 characters
constexpr const char* empty_location_text = "empty library location";               // 22 characters
constexpr const char* load_failed_text = "cannot load library ";                    // 20 characters
constexpr const char* error_separator_text = ": ";
constexpr const char* empty_path_text = "empty path";
constexpr const char* no_library_text = "cannot look up ";                              // 15 characters
constexpr const char* no_library_reason_text = " in a library not loaded";              // 24 characters
constexpr const char* symbol_missing_text = "the library does not export the symbol ";  // 39 characters

// The text of the last dynamic-linker failure on this thread.
std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string();
}

// Loads never overlap, so that a load and the linker state it leaves behind belong together.
std::mutex& library_load_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool file_can_be_read(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

struct module_folder {
  wide_string wide;
  std::string narrow;
};

// The folder, asked of the dynamic linker once: the file of a loaded library does not move, and
// the query walks the library's whole symbol table (every model read asks for the folder). A
// failed query throws and is asked again by the next call.
const module_folder& this_module_folder() {
  static const module_folder folder = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&module_directory_wide), &info) == 0 ||
        info.dli_fname == nullptr) {
      INFERIUM_THROW(module_query_failed_text, last_dl_error());
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    module_folder found;
    if (slash != std::string::npos) found.wide = utf8_to_wide(file.substr(0, slash));
    found.narrow = wide_to_utf8(found.wide);
    return found;
  }();
  return folder;
}

}  // namespace

wide_string module_directory_wide() { return this_module_folder().wide; }

std::string module_directory() { return this_module_folder().narrow; }

std::string make_library_path(const std::string& directory, const std::string& base_name) {
  std::string path = directory;
  if (!path.empty()) path += '/';
  path += library_prefix;
  path += base_name;
  path += '.';
  path += library_extension;
  return path;
}

wide_string resolve_plugin_library_path(const std::string& location, const std::string& xml_path,
                                        bool use_beside) {
  if (location.empty()) INFERIUM_THROW(empty_location_text);
  if (location.front() == '/') return utf8_to_wide(location);
  std::string base = xml_path;
  if (xml_path.empty() || xml_path.find('/') == std::string::npos) base = join_paths({".", xml_path});
  if (location.find('/') != std::string::npos) {
    return utf8_to_wide(absolute_path(join_paths({parent_directory(base), location})));
  }
  const std::string name =
      core::ends_with(location, library_suffix) ? location : make_library_path("", location);
  const std::string full = absolute_path(join_paths({parent_directory(base), name}));
  if (use_beside || file_can_be_read(full)) return utf8_to_wide(full);
  return utf8_to_wide(name);
}

shared_library_handle load_shared_library(const char16_t* path) {
  const std::string narrow = wide_to_utf8(path ? wide_string(path) : wide_string());
  // An empty name would hand back the main program instead of a library.
  if (narrow.empty()) INFERIUM_THROW(load_failed_text, narrow, error_separator_text, empty_path_text);
  void* module = nullptr;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(library_load_mutex());
    module = ::dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) failure = last_dl_error();
  }
  if (module == nullptr) INFERIUM_THROW(load_failed_text, narrow, error_separator_text, failure);
  // Should the shared owner fail to allocate, it calls the deleter itself, so nothing leaks.
  return shared_library_handle(module, [](void* m) { ::dlclose(m); });
}

shared_library_handle load_shared_library_utf8(const char* path) {
  return load_shared_library(utf8_to_wide(std::string(path ? path : "")).c_str());
}

void* shared_library_symbol(const shared_library_handle& library, const char* symbol_name) {
  const std::string name = symbol_name ? symbol_name : "";
  if (!library) INFERIUM_THROW(no_library_text, name, no_library_reason_text);
  // A symbol may legitimately have the address 0, so the failure is told by the linker's error text.
  ::dlerror();
  void* address = ::dlsym(library.get(), name.c_str());
  const char* failure = ::dlerror();
  if (failure != nullptr) INFERIUM_THROW(symbol_missing_text, name, error_separator_text, failure);
  return address;
}

}  // namespace inferium::host
