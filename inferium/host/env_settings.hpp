#pragma once
// Integer and flag settings read from environment variables.

#include <cstdint>

namespace inferium::host {

// The variable's value as a C integer literal (decimal, 0x hexadecimal or 0 octal, optional sign
// and leading white space); the default when it is unset or empty. A value outside 32 bits or
// text after the number raises an error quoting the variable.
std::int32_t read_env_int(const char* name, std::int32_t default_value);

// "1", "true", "on" or "0", "false", "off" in any letter case; the default when unset or empty.
// Any other text (surrounding blanks included) raises an error quoting the variable.
bool read_env_flag(const char* name, bool default_value);

}  // namespace inferium::host
