// A program that links the engine library and returns at once: what starting it costs beyond the
// plain program is the library's load, its relocations and its start-up registrations.
#include "inferium/core/element_type.hpp"

int main(int argc, char**) {
  // Referenced, so that the link keeps the library, but only called when asked for.
  if (argc > 1)
    return static_cast<int>(inferium::core::element_type_bit_width(inferium::core::element_type_f32));
  return 0;
}
