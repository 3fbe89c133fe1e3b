// dlopen/dlsym wrapper for the Level Zero loader library.

#include "inferium/level_zero/loader_library.hpp"

#include <dlfcn.h>

#include <cerrno>

#include "inferium/core/errors.hpp"

namespace inferium::level_zero {

namespace {

// dlerror hands out the pending error text and clears it, so a second call for the same failure
// would give only the placeholder. The text is copied because a later loader call may overwrite
// it.
std::string last_loader_error() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("no error text");
}

}  // namespace

std::shared_ptr<void> load_loader_library(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const int code = errno;
    INFERIUM_THROW("Cannot load library '", path, "': ", last_loader_error(), " (error code ", code, ")");
  }
  // The library may be unloaded when the last copy of this pointer goes, so addresses looked up in
  // it are dependable only while a copy is held.
  return std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
}

void* loader_library_symbol(const std::shared_ptr<void>& library, const char* name) {
  // Drops any error left by an earlier call, so that the text reported below belongs to this
  // lookup.
  dlerror();
  void* address = dlsym(library.get(), name);
  if (address == nullptr) {
    const int code = errno;
    INFERIUM_THROW("Cannot find symbol '", name, "' in the library: ", last_loader_error(), " (error code ",
                   code, ")");
  }
  return address;
}

}  // namespace inferium::level_zero
