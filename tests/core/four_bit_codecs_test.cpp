/*
 * Checks two 4-bit codecs: a small float whose code holds a sign bit above a 3-bit magnitude
 * index, and a 16-entry table of normal-float values addressed by index. Expected codes come from
 * plain distance comparisons or threshold counts written out here, or from a shared reference
 * function. The large sweeps split the float patterns among threads through one helper, which
 * reports a failing pattern or the total. Smaller tests pin ties, signs, infinities and NaN by
 * hand.
 */
#include "inferium/core/four_bit_codecs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/sanitizer_sampling.hpp"
#include "tests/support/small_float_reference.hpp"

using namespace inferium::core;

namespace inferium::ops {
namespace {

// Runs check(first, last) over [0, total) split into chunks on several threads and returns the
// smallest pattern that failed, or total when none did.
std::uint64_t first_failure_in_parallel(
    std::uint64_t total, const std::function<std::uint64_t(std::uint64_t, std::uint64_t)>& check) {
  // hardware_concurrency may return 0 when the count is unknown; the clamp then still leaves one
  // thread.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  constexpr std::uint64_t chunk = std::uint64_t{1} << 22;
  std::atomic<std::uint64_t> next{0};
  // Each thread writes only its own slot, so no lock is needed; a slot still equal to total means
  // no failure.
  std::vector<std::uint64_t> failures(threads, total);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Threads claim chunks in rising order from the shared counter. The counter runs past total
      // by up to a chunk per thread, which 64 bits hold without wrapping.
      for (std::uint64_t first = next.fetch_add(chunk); first < total; first = next.fetch_add(chunk)) {
        const std::uint64_t bad = check(first, std::min(total, first + chunk));
        // The check returns the end of its range when it found nothing. Stopping at the first
        // failure loses no smaller one: lower chunks were claimed earlier, and their threads still
        // work through them.
        if (bad != std::min(total, first + chunk)) {
          failures[t] = std::min(failures[t], bad);
          return;
        }
      }
    });
  }
  // The slots may be read only after the joins, which make the writes of the other threads
  // visible.
  for (std::thread& th : pool) th.join();
  return *std::min_element(failures.begin(), failures.end());
}

// The nearest 4-bit float magnitude code of a finite magnitude by direct distance comparison, a tie
// taking the larger magnitude; float subnormals give zero.
std::uint8_t nearest_four_bit_magnitude(float magnitude) {
  static constexpr double magnitudes[] = {0, 0.5, 1, 1.5, 2, 3, 4, 6};
  if (magnitude < std::numeric_limits<float>::min()) return 0;
  const double a = magnitude;
  unsigned best = 0;
  for (unsigned k = 1; k < 8; ++k) {
    // The <= is what sends a tie to the larger magnitude: 0.25 is equally far from 0 and 0.5 and
    // gives code 1. It also serves huge inputs such as 1e30, where all the distances round to the
    // same double and the last code, 7, must win.
    if (std::fabs(a - magnitudes[k]) <= std::fabs(a - magnitudes[best])) best = k;
  }
  return static_cast<std::uint8_t>(best);
}

TEST(FourBitCodecs, EveryFloatPatternEncodesToTheNearestCode) {
  // One magnitude pattern covers both signs: the oracle is worked out once for the pair.
  const std::uint64_t bad =
      first_failure_in_parallel(std::uint64_t{1} << 31, [](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t b = first; b < last; ++b) {
          const auto bits = static_cast<std::uint32_t>(b);
          const float x = testing::bits_float(bits);
          // Infinity and NaN share code 7 with the finite values from 5 up, where the distances to
          // 4 and 6 tie or favour 6.
          const std::uint8_t magnitude = std::isfinite(x) ? nearest_four_bit_magnitude(x) : 7;
          if (core::four_bit_code_byte(core::float_to_four_bit_float(x)) != magnitude) return b;
          if (core::four_bit_code_byte(
                  core::float_to_four_bit_float(testing::bits_float(bits | 0x80000000u))) != (magnitude | 8))
            return b | 0x80000000u;
        }
        return last;
      });
  EXPECT_EQ(bad, std::uint64_t{1} << 31) << "first failing pattern 0x" << std::hex << bad;
}

TEST(FourBitCodecs, EveryFloatPatternQuantisesLikeALinearThresholdScan) {
  float thresholds[16];
  for (int i = 1; i < 16; ++i) {
    // thresholds[i] is the midpoint between entries i - 1 and i, worked out in double and rounded
    // to float once. Index 0 has no lower neighbour and is not read.
    thresholds[i] = static_cast<float>(
        (static_cast<double>(core::four_bit_normal_float_value(static_cast<std::uint8_t>(i - 1))) +
         core::four_bit_normal_float_value(static_cast<std::uint8_t>(i))) /
        2);
  }
  const std::uint64_t total = std::uint64_t{1} << 32;
  const std::uint64_t bad = first_failure_in_parallel(total, [&](std::uint64_t first, std::uint64_t last) {
    // With a stride above 1 the sweep turns into a sample that starts afresh at the first pattern
    // of each chunk.
    for (std::uint64_t b = first; b < last; b += testing::exhaustive_stride) {
      const float x = testing::bits_float(static_cast<std::uint32_t>(b));
      unsigned n = 0;
      // The thresholds rise, so the number lying below x is the index of the nearest entry. NaN
      // compares false each time and ends at 0.
      for (int i = 1; i < 16; ++i) n += x > thresholds[i];
      if (core::four_bit_quantise(x) != n) return b;
    }
    return last;
  });
  EXPECT_EQ(bad, total) << "first failing pattern 0x" << std::hex << bad;
}

TEST(FourBitCodecs, FloatEncodesToNearestWithTiesAwayFromZero) {
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 4093) {
    const float x = testing::bits_float(static_cast<std::uint32_t>(b));
    ASSERT_EQ(core::four_bit_code_byte(core::float_to_four_bit_float(x)),
              testing::reference_four_bit_float(x))
        << std::hexfloat << x;
  }
  struct row {
    float x;
    std::uint8_t code;
  };
  const row rows[] = {{0.25f, 1},      {0.2499f, 0},
                      {-0.25f, 9},     {0.45f, 1},
                      {0.75f, 2},      {1.25f, 3},
                      {1.75f, 4},      {2.5f, 5},
                      {3.5f, 6},       {5.0f, 7},
                      {1e30f, 7},      {INFINITY, 7},
                      {-INFINITY, 15}, {-std::numeric_limits<float>::quiet_NaN(), 15},
                      {1e-10f, 0},     {-std::numeric_limits<float>::denorm_min(), 8}};
  for (const row& r : rows)
    EXPECT_EQ(core::four_bit_code_byte(core::float_to_four_bit_float(r.x)), r.code) << r.x;
  const float values[] = {0, 0.5, 1, 1.5, 2, 3, 4, 6};
  for (std::uint8_t c = 0; c < 16; ++c) {
    const float v = core::four_bit_float_value({c});
    EXPECT_EQ(v, (c & 8 ? -1.0f : 1.0f) * values[c & 7]);
    // Code 8 is -0, which the comparison above accepts as equal to +0, so the sign is checked on
    // its own.
    EXPECT_EQ(std::signbit(v), (c & 8) != 0);
  }
}

TEST(FourBitCodecs, NormalFloatQuantisesToNearestEntry) {
  float book[16];
  for (std::uint8_t c = 0; c < 16; ++c) book[c] = core::four_bit_normal_float_value(c);
  EXPECT_EQ(book[0], -1.0f);
  EXPECT_EQ(book[7], 0.0f);
  EXPECT_EQ(book[15], 1.0f);
  float thresholds[16];
  for (int i = 1; i < 16; ++i) {
    // Counting thresholds works only for a strictly rising table, so this stops the test before a
    // wrong reference is used.
    ASSERT_LT(book[i - 1], book[i]);
    thresholds[i] = static_cast<float>((static_cast<double>(book[i - 1]) + book[i]) / 2);
  }
  auto reference = [&](float x) {
    std::uint8_t n = 0;
    for (int i = 1; i < 16; ++i) n += x > thresholds[i];
    return n;
  };
  // Covers -1.5 to 1.5 in steps of 0.0005, going past both ends of the table at -1 and 1.
  for (int i = -3000; i <= 3000; ++i) {
    const float x = static_cast<float>(i) / 2000.0f;
    ASSERT_EQ(core::four_bit_quantise(x), reference(x)) << x;
  }
  for (int i = 1; i < 16; ++i) {
    // A value exactly on a threshold takes the lower entry whatever its sign, unlike the small
    // float above, whose ties move away from zero. The next float up already takes entry i.
    EXPECT_EQ(core::four_bit_quantise(thresholds[i]), i - 1);
    EXPECT_EQ(core::four_bit_quantise(std::nextafter(thresholds[i], 2.0f)), i);
  }
  for (std::uint8_t c = 0; c < 16; ++c) EXPECT_EQ(core::four_bit_quantise(book[c]), c);
  EXPECT_EQ(core::four_bit_quantise(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(core::four_bit_quantise(-INFINITY), 0);
  EXPECT_EQ(core::four_bit_quantise(INFINITY), 15);
}

}  // namespace
}  // namespace inferium::ops
