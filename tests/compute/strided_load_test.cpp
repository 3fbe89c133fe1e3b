// Eight channels of the plain layout lie a plane apart. Planes too large for a gather's 32-bit
// offsets must still be read from their own addresses: the test reserves an address range of eight
// such planes without memory behind it and maps only the page of each channel's element.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// The lanes of both loads, stored to `strided` and `plain_lanes`.
__attribute__((target("avx2,fma"))) void load_both(const float* at, std::int64_t stride, float* strided,
                                                   float* plain_lanes) {
  _mm256_storeu_ps(strided, load_strided8(at, stride));
  const channel_access plain{false, stride, 0, 1};
  _mm256_storeu_ps(plain_lanes, plain.load(at));
}

// Reads lane k of `load_strided8(at, stride)` as the float at at[k * stride] for strides on both
// sides of the gather's limit; every page touched is mapped, so a wrong address faults.
TEST(StridedLoad, EachLaneIsTheFloatItsStrideNames) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const std::int64_t page = sysconf(_SC_PAGESIZE);
  const std::int64_t limit = std::numeric_limits<std::int32_t>::max() / 7;
  for (const std::int64_t stride : {std::int64_t{1024}, limit, limit + 1, std::int64_t{400'000'000}}) {
    const std::size_t bytes = static_cast<std::size_t>(8 * stride) * sizeof(float);
    void* range = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) GTEST_SKIP() << "no room for a reserved range of " << bytes << " bytes";
    float* at = static_cast<float*>(range);
    for (int k = 0; k < 8; ++k) {
      const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(at + k * stride);
      void* first_page = reinterpret_cast<void*>(address / page * page);
      ASSERT_EQ(mprotect(first_page, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE), 0);
      at[k * stride] = 0.5f + static_cast<float>(k);
    }
    float lanes[8], plain_lanes[8];
    load_both(at, stride, lanes, plain_lanes);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(lanes[k], 0.5f + static_cast<float>(k)) << "stride " << stride;
      EXPECT_EQ(plain_lanes[k], 0.5f + static_cast<float>(k)) << "plane " << stride;
    }
    munmap(range, bytes);
  }
}

}  // namespace
}  // namespace inferium::compute::dnnl_conv
