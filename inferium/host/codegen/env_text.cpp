/*
 * Copies an environment variable's text into a string, with a null name treated like an unset
 * variable.
 */
#include "inferium/host/codegen/env_text.hpp"

#include <cstdlib>

namespace inferium::host {

std::string read_env_text(const char* name) {
  if (name == nullptr) return std::string();
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace inferium::host
