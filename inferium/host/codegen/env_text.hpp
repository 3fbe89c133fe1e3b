#pragma once
// Text of a process environment variable.

#include <string>

namespace inferium::host {

// The whole value of the variable `name`, byte for byte; the empty string when it is unset (or set
// to an empty value). Safe from any thread while no thread changes the environment.
std::string read_env_text(const char* name);

}  // namespace inferium::host
