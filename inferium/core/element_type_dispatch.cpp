/*
 * Raises the error that ends a typed dispatch when the operation's code list lacks the run-time
 * type, naming both.
 */
#include "inferium/core/element_type_dispatch.hpp"

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {
constexpr const char* unsupported_prefix = " does not evaluate elements of type ";
}  // namespace

void raise_unsupported_element_type(std::string_view operation, element_type type) {
  INFERIUM_THROW(std::string(operation), unsupported_prefix, type);
}

}  // namespace inferium::core
