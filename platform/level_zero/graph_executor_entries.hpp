#pragma once
// The graph-executor library's entry points, looked up in the library at a path: the host runtime
// loads it beside itself on first use, and the tests load it from where it was built.

#include <dlfcn.h>

#include <cerrno>

#include <string>

#include "platform/level_zero/graph_executor.hpp"

namespace inferium::platform {

struct graph_executor_entries {
  inferium_graph_compile_fn compile = nullptr;
  inferium_graph_prepare_fn prepare = nullptr;
  inferium_graph_prepare_kept_fn prepare_kept = nullptr;
  inferium_graph_run_fn run = nullptr;
  inferium_graph_release_fn release_program = nullptr;
  inferium_graph_query_fn query = nullptr;
  inferium_graph_free_fn release = nullptr;
  inferium_graph_store_fn store = nullptr;
  // Why the library cannot be used (then `compile` is null), or empty.
  std::string error;
  // The library could not be mapped for want of memory (address space).
  bool out_of_memory = false;
};

// Opens the library at `path` (kept open for the process) and looks its entry points up; a
// library that cannot be opened or lacks one of them leaves `compile` null and says why.
inline graph_executor_entries load_graph_executor(const std::string& path) {
  graph_executor_entries e;
  errno = 0;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const bool no_memory = errno == ENOMEM;
    const char* text = dlerror();
    e.error = std::string("the graph executor library could not be loaded: ") + (text ? text : path);
    // The loader's words when it cannot map the library's segments.
    e.out_of_memory = no_memory || e.error.find("failed to map segment") != std::string::npos ||
                      e.error.find("Cannot allocate memory") != std::string::npos;
    return e;
  }
  e.compile = reinterpret_cast<inferium_graph_compile_fn>(dlsym(library, "inferium_graph_compile"));
  e.prepare = reinterpret_cast<inferium_graph_prepare_fn>(dlsym(library, "inferium_graph_prepare"));
  e.prepare_kept =
      reinterpret_cast<inferium_graph_prepare_kept_fn>(dlsym(library, "inferium_graph_prepare_kept"));
  e.run = reinterpret_cast<inferium_graph_run_fn>(dlsym(library, "inferium_graph_run"));
  e.release_program = reinterpret_cast<inferium_graph_release_fn>(dlsym(library, "inferium_graph_release"));
  e.query = reinterpret_cast<inferium_graph_query_fn>(dlsym(library, "inferium_graph_query"));
  e.release = reinterpret_cast<inferium_graph_free_fn>(dlsym(library, "inferium_graph_free"));
  e.store = reinterpret_cast<inferium_graph_store_fn>(dlsym(library, "inferium_graph_store"));
  if (e.compile == nullptr || e.prepare == nullptr || e.prepare_kept == nullptr || e.run == nullptr ||
      e.release_program == nullptr || e.query == nullptr || e.release == nullptr || e.store == nullptr) {
    e.error = "the graph executor library lacks its entry points";
    e.compile = nullptr;
  }
  return e;
}

}  // namespace inferium::platform
