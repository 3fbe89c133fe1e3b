/*
 * Finds the folder this code was loaded from by asking dladdr about one of its own functions, then
 * fills a single description map from two files, built-in first so that the configured file's
 * entries win.
 */
#include "inferium/gfx/program_descriptions.hpp"

#include <dlfcn.h>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

std::string library_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  const std::string path(info.dli_fname);
  const std::size_t separator = path.find_last_of("/\\");
  // The separator is dropped because the caller adds its own: "/opt/a/lib.so" gives "/opt/a".
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

void load_program_descriptions(const std::string& config_file, description_map& map) {
  const std::string builtin = library_folder() + "/" + std::string(description_xml::builtin_file);
  try {
    load_description_xml(builtin, map, true);
  } catch (const core::general_error&) {
    // A damaged built-in file leaves the built-in descriptions out; it never stops a build.
  }
  load_description_xml(config_file, map, config_file.empty());
}

}  // namespace inferium::gfx
