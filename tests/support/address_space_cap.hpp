#pragma once
// A cap on the calling process's address space: what it holds now (VmSize) and `headroom` bytes
// more, so that the next large allocation fails; and what escaped a capped child's work, as its exit
// status. For forked children of tests that check the engine's out-of-memory errors.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "inferium/core/memory_errors.hpp"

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

// The exit statuses a capped child reports for what escaped its work.
struct escaped_outcomes {
  int engine_error;    // the engine's out-of-memory error
  int bare_bad_alloc;  // std::bad_alloc, which the engine should have turned into its own error
  int other_error;     // any other exception
};

// body()'s own outcome, or the one for the exception that escaped it (its text on stderr).
template <typename Body>
int outcome_of(const Body& body, const escaped_outcomes& outcomes) {
  try {
    return body();
  } catch (const core::out_of_memory_error& e) {
    std::fprintf(stderr, "out of memory: %s\n", e.what());
    return outcomes.engine_error;
  } catch (const std::bad_alloc&) {
    return outcomes.bare_bad_alloc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "another error: %s\n", e.what());
    return outcomes.other_error;
  } catch (...) {
    return outcomes.other_error;
  }
}

}  // namespace inferium::testing
