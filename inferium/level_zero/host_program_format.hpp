#pragma once
// The format of the host runtime's device programs (module format "native"): a text header that
// names the program's kernels, followed by any number of padding bytes.
//
//   inferium program 1\n
//   kernel <name>\n        (one line per kernel, in order)
//   end\n
//
// Kernel names are 1 to 255 printable characters without spaces. Everything after "end\n" is
// ignored, so a program image may be padded to any size. The runtime creates the kernels that a
// program names from its own table of host kernels; a named kernel that the runtime lacks makes
// the module's build fail.

#include <string_view>

namespace inferium::level_zero {

inline constexpr std::string_view host_program_magic = "inferium program 1\n";
inline constexpr std::string_view host_program_kernel_prefix = "kernel ";
inline constexpr std::string_view host_program_end = "end\n";
inline constexpr std::size_t host_program_max_kernel_name = 255;

}  // namespace inferium::level_zero
