#pragma once
// A cap on the calling process's address space: what it holds now (VmSize) and `headroom` bytes
// more, so that the next large allocation fails. For forked children of tests that check the
// engine's out-of-memory errors.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace inferium::testing {

// The address space the process holds now (VmSize), in bytes.
inline std::uint64_t address_space_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

inline void cap_address_space(std::uint64_t headroom) {
  const rlimit limit{address_space_now() + headroom, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace inferium::testing
