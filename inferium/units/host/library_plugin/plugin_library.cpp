#include "inferium/units/host/library_plugin/plugin_library.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace inferium::units {

std::string unit_module_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&unit_module_directory), &info) == 0) {
    return std::string(module_not_found_text);
  }
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::string(module_name_missing_text);
  // The loader may report the name as it was given (relative for a program); the absolute form
  // keeps the folder valid when the working folder changes.
  std::string name(info.dli_fname);
  if (char* resolved = realpath(info.dli_fname, nullptr)) {
    name = resolved;
    std::free(resolved);
  }
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool format_plugin_path(std::string_view directory, std::string_view file_name, std::string& path) {
  if (directory.size() >= plugin_path_limit || file_name.size() >= plugin_path_limit) return false;
  char buffer[plugin_path_limit];
  const std::string dir(directory);
  const std::string file(file_name);
  const int written = std::snprintf(buffer, sizeof buffer, "%s/%s", dir.c_str(), file.c_str());
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<std::size_t>(written));
  return true;
}

bool plugin_library::load(const std::string& path, std::string& error) {
  unload();
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error = text ? text : "the library could not be loaded";
    return false;
  }
  return true;
}

void* plugin_library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void plugin_library::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool make_frame_description(std::uint16_t width, std::uint16_t height, void* data, std::uint64_t mapped_bytes,
                            inferium_plugin_frame_description& description, std::string& reason) {
  const std::uint64_t bytes = std::uint64_t{width} * height * 2;
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    reason = "the frame is too large for a plug-in frame description";
    return false;
  }
  if (data == nullptr || bytes > mapped_bytes) {
    reason = "the frame's memory is smaller than width x height x 2 bytes";
    return false;
  }
  description = inferium_plugin_frame_description{};
  description.format = INFERIUM_PLUGIN_FRAME_FORMAT;
  description.width = width;
  description.row_length = width;
  description.height = height;
  description.byte_size = static_cast<std::int32_t>(bytes);
  description.byte_size_64 = bytes;
  description.data = data;
  return true;
}

}  // namespace inferium::units
