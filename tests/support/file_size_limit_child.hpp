#pragma once
// Work in a forked child whose files may not grow past a limit (RLIMIT_FSIZE): past it the kernel
// sends SIGXFSZ, whose default ends the process, so a test sees there whether the library kept
// its files under the limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace inferium::testing {

// The child's exit status: what body() returned, 2 when the limit could not be set; or minus the
// signal that ended it (-1000: no child could be started or waited for). body() runs in the child
// only, and the child ends with what it returns.
template <typename Body>
int status_under_file_size_limit(std::uint64_t limit_bytes, const Body& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1000;
  if (child == 0) {
    ::alarm(120);
    const rlimit limit{limit_bytes, limit_bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace inferium::testing
