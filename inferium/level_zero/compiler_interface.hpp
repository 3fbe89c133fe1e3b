#pragma once
// The compiler object a compiler library makes: compile, query, parse and the operation a
// plugin-compiled graph forwards its kept blob to. Options reach it as the option list text.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/level_zero/network_metadata.hpp"

namespace inferium::level_zero {

struct INFERIUM_API compiled_network {
  std::vector<uint8_t> blob;
  network_metadata metadata;
};

class INFERIUM_API compiler_object {
 public:
  virtual ~compiler_object() = default;
  virtual compiled_network compile(const std::shared_ptr<graph::model>& m,
                                   const std::string& options) const = 0;
  virtual std::map<std::string, std::string> query(const std::shared_ptr<graph::model>& m,
                                                   const std::string& options) const = 0;
  // The metadata of the `size` bytes of a blob at `blob`, which the caller keeps.
  virtual network_metadata parse(const uint8_t* blob, uint64_t size, const std::string& options) const = 0;
  // Turns raw profiling bytes recorded for the `size` bytes of a blob at `blob` into the compiler's
  // own profiling text.
  virtual std::vector<uint8_t> process_profiling(const std::vector<uint8_t>& raw, const uint8_t* blob,
                                                 uint64_t size, const std::string& options) const = 0;
};

// The compiler object and the library that holds its code; the object is released first.
struct INFERIUM_API compiler_pair {
  std::shared_ptr<compiler_object> compiler;
  std::shared_ptr<void> library;
  ~compiler_pair() { compiler.reset(); }
};

// Name of the creation entry point every compiler library exports:
// void inferium_make_compiler(std::shared_ptr<compiler_object>* result).
inline constexpr const char* compiler_creation_entry = "inferium_make_compiler";
using compiler_creation_function = void (*)(std::shared_ptr<compiler_object>*);

}  // namespace inferium::level_zero
