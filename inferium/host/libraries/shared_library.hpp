#pragma once
// Loading shared libraries, finding their symbols, and the locations of library files.

#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::host {

// Shared owner of a loaded library; the last copy unloads it. Empty when nothing is loaded.
using shared_library_handle = std::shared_ptr<void>;

// The folder of the file that holds this library's own code; empty when the file name has no folder.
INFERIUM_API wide_string module_directory_wide();
INFERIUM_API std::string module_directory();

// directory + '/' (when the directory is not empty) + "lib" + base name + ".so".
INFERIUM_API std::string make_library_path(const std::string& directory, const std::string& base_name);

// Where a library named in a plugins XML file is loaded from: an absolute location as it is; a
// location with a folder part against the XML file's folder; a bare name (".so" and the "lib"
// prefix added when it lacks the extension) beside the XML file when `use_beside` is set or the
// file is there, otherwise the bare file name for the system's library search.
INFERIUM_API wide_string resolve_plugin_library_path(const std::string& location, const std::string& xml_path,
                                                     bool use_beside);

// Loads with every symbol bound at once and kept local to the library. The library's own
// dependencies are found through its run path. Loads are serialised process-wide.
INFERIUM_API shared_library_handle load_shared_library(const char16_t* path);
INFERIUM_API shared_library_handle load_shared_library_utf8(const char* path);

// The address of a symbol of the library; an empty handle or an unknown name raises an error.
INFERIUM_API void* shared_library_symbol(const shared_library_handle& library, const char* symbol_name);

}  // namespace inferium::host
