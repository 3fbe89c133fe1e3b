#pragma once
// The registration routines the plugin runs once at construction, in their order.

#include <span>

namespace inferium::gfx {

struct primitive_registration {
  const char* name;
  void (*routine)();
};

// Every routine of the start-up sequence, each once, in the order it runs.
std::span<const primitive_registration> primitive_registration_routines();

}  // namespace inferium::gfx
