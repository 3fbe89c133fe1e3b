#pragma once
// Loading of the Level Zero loader library by name and lookup of its entry points. A small local
// wrapper over dlopen/dlsym until the host services offer shared-library loading.

#include <memory>
#include <string>

namespace inferium::level_zero {

// Loads a library (RTLD_NOW | RTLD_LOCAL); the reference's deleter unloads it. Throws a general
// error naming the path and the loader's error text.
std::shared_ptr<void> load_loader_library(const std::string& path);
// Address of `name` in the library; throws a general error naming the symbol when it is absent.
void* loader_library_symbol(const std::shared_ptr<void>& library, const char* name);

}  // namespace inferium::level_zero
