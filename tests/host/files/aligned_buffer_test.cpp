/*
 * Checks the buffer's contract on size, alignment and failure, and that the build version text is
 * stable. An allocation may start before the aligned data, so the tests compare both pointers.
 */
#include "inferium/host/files/aligned_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "inferium/host/libraries/build_version.hpp"

namespace inferium::host {
namespace {

// A default buffer owns nothing, unlike one requested with size 0, which gets a real byte.
TEST(AlignedBuffer, EmptyBuffer) {
  aligned_buffer empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.allocation(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(AlignedBuffer, DataIsAlignedInsideTheAllocation) {
  struct row {
    std::uint64_t size, alignment, expected_size;
  };
  // Size 0 is raised to 1. Alignment 48 shows that a power of two is not required, and alignment 0
  // means no adjustment.
  const row rows[] = {{0, 64, 1},   {1, 64, 1}, {1000, 64, 1000}, {33, 48, 33},
                      {7, 4096, 7}, {5, 0, 5},  {0, 0, 1}};
  for (const row& r : rows) {
    aligned_buffer buffer(r.size, r.alignment);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), r.expected_size);
    const auto raw = reinterpret_cast<std::uintptr_t>(buffer.allocation());
    const auto data = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Kept apart because the remainder below would divide by zero.
    if (r.alignment == 0) {
      EXPECT_EQ(data, raw);
    } else {
      EXPECT_EQ(data % r.alignment, 0u) << r.alignment;
      EXPECT_GE(data, raw);
      // The shift stays below one alignment step; a larger one would waste space.
      EXPECT_LT(data - raw, r.alignment);
    }
    // Every byte of the stated size is usable (the address sanitizer checks the bounds).
    std::memset(buffer.data(), 0xA5, static_cast<std::size_t>(buffer.size()));
  }
}

TEST(AlignedBuffer, ImpossibleSizesRaiseBadAlloc) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // In plain 64-bit arithmetic, size plus alignment would wrap here to 53, and to 63 in the next
  // call, giving a tiny block instead of a failure.
  EXPECT_THROW(aligned_buffer(max - 10, 64), std::bad_alloc);
  EXPECT_THROW(aligned_buffer(64, max), std::bad_alloc);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators end the process on such a request instead of failing it.
  EXPECT_THROW(aligned_buffer(std::uint64_t{1} << 62, 64), std::bad_alloc);
#endif
}

TEST(BuildVersion, StableNonEmptyText) {
  const build_version_record first = get_build_version();
  ASSERT_NE(first.build_text, nullptr);
  EXPECT_GT(std::strlen(first.build_text), 0u);
  // Compares addresses, not characters: repeated calls must return the same storage.
  EXPECT_EQ(get_build_version().build_text, first.build_text);
}

}  // namespace
}  // namespace inferium::host
