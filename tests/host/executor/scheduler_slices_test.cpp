// The short time slices that a run asks for its threads.
#include "inferium/host/executor/scheduler_slices.hpp"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::host {
namespace {

// The request length that the calling thread asks the scheduler for, in nanoseconds (the kernel's
// sched_attr, its first version); 0 where the kernel tells none.
std::uint64_t own_slice_ns() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attributes{};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0) return 0;
  return attributes.runtime;
}

TEST(ShortSlices, TheTeamsWorkersKeepThemAndTheCallerGetsItsOwnBack) {
  // On a thread of its own: a team of its own, which no earlier run has asked.
  std::uint64_t before = 0, during = 0, after = 0, one_thread = 0;
  std::vector<std::uint64_t> workers(3, 0);
  std::thread([&] {
    before = own_slice_ns();
    {
      const scoped_short_slices none(1);
      one_thread = own_slice_ns();
    }
    {
      const scoped_short_slices slices(3);
      during = own_slice_ns();
      host::on_openmp_team(
          3,
          [](void* out) {
            (*static_cast<std::vector<std::uint64_t>*>(out))[omp_get_thread_num()] = own_slice_ns();
          },
          &workers);
    }
    after = own_slice_ns();
  }).join();
  if (before == 0 || during == before) GTEST_SKIP() << "the kernel takes no request length for this thread";
  EXPECT_EQ(one_thread, before);
  EXPECT_EQ(during, 300000u);
  EXPECT_EQ(workers[1], 300000u);
  EXPECT_EQ(workers[2], 300000u);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace inferium::host
