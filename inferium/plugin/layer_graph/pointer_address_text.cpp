/*
 * Writes an address through a string stream, in the standard library's own format, and rejects
 * null before any text is made.
 */
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

std::string pointer_address_text(const void* pointer) {
  if (pointer == nullptr) INFERIUM_THROW("an identity text needs an object, but the pointer is empty");
  std::ostringstream out;
  out << pointer;
  return out.str();
}

}  // namespace inferium::transformations
