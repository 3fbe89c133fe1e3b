/*
 * Checks the arithmetic that picks a batch size from memory figures. A per-sample need and a
 * concurrency give an upper limit, the architecture gives a memory size, and a footprint together
 * with a limit gives the final power of two. Most cases are table rows with the expected number
 * worked out by hand, chosen at the roundings, clamps and refusals.
 */
#include "inferium/gfx/batch_estimates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {
namespace {

// The per-sample need is batch16 / 16 in whole numbers, at least 1: 160 gives 10, 170 also gives
// 10, and 8 gives 1. In the last row, free minus a fixed need of -2 would exceed the 64-bit range,
// so the result has to be clamped.
TEST(GfxBatchEstimates, BatchLimitArithmetic) {
  struct row {
    std::int64_t free, fixed, batch16;
    std::int32_t concurrency;
    std::int32_t expected;
  };
  const row rows[] = {
      {1000, -1, -1, 2, 1},              // no analysis
      {1000, 200, 160, 2, 40},           // (1000-200) / (10*2)
      {1000, 200, 170, 3, 26},           // 800 / (10*3) = 26.66 -> 26
      {100, 200, 160, 1, 0},             // max(-100, 1) = 1; 1/10 = 0
      {0, 0, 32, 1, 0},                  // a memory limit of 0: 1 / 2 = 0
      {1000, 0, 8, 1, 1000},             // per-sample need at least 1
      {INT64_MAX, -2, 0, 1, INT32_MAX},  // clamped, no overflow
  };
  for (const row& r : rows) {
    EXPECT_EQ(batch_limit_from_needs(r.free, r.fixed, r.batch16, r.concurrency), r.expected)
        << r.free << " " << r.fixed << " " << r.batch16 << " " << r.concurrency;
  }
  // A concurrency under 1 is refused, with or without an analysis.
  for (const std::int32_t concurrency : {0, -1, -4, INT32_MIN}) {
    // A need of -1 is the case without an analysis, which otherwise answers 1; a bad concurrency
    // must be refused there too.
    for (const std::int64_t need : {std::int64_t{-1}, std::int64_t{160}}) {
      try {
        batch_limit_from_needs(1000, need, need, concurrency);
        ADD_FAILURE() << concurrency;
      } catch (const core::check_failure_error& e) {
        EXPECT_NE(std::string(e.what()).find("concurrency of " + std::to_string(concurrency)),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(GfxBatchEstimates, ConcurrencyAndMemoryLimit) {
  // -1 means that no concurrency was requested: the second argument is used then, but at least 2.
  // An explicit 3 is kept.
  EXPECT_EQ(requested_concurrency(-1, 1), 2);
  EXPECT_EQ(requested_concurrency(-1, 24), 24);
  EXPECT_EQ(requested_concurrency(3, 24), 3);
  EXPECT_EQ(limit_free_memory(1000, 300), 300);
  EXPECT_EQ(limit_free_memory(1000, 5000), 1000);
  // A limit of 0 is valid and leaves no memory; a negative value on either side is an error.
  EXPECT_EQ(limit_free_memory(1000, 0), 0);
  EXPECT_THROW(limit_free_memory(1000, -1), core::general_error);
  EXPECT_THROW(limit_free_memory(-5, 100), core::general_error);
}

TEST(GfxBatchEstimates, ArchitectureMemory) {
  const auto& table = architecture_table();
  ASSERT_EQ(table.size(), 4u);
  std::vector<std::uint64_t> figures;
  for (const auto& [key, figure] : table) {
    // All four entries share one major number, so the order of the figures below follows from the
    // rest of the key.
    EXPECT_EQ(key.major, table.begin()->first.major);
    EXPECT_GT(key.major, 9);
    figures.push_back(figure);
  }
  EXPECT_EQ(figures, (std::vector<std::uint64_t>{480, 2048, 320, 512}));
  const architecture_key second = std::next(table.begin())->first;
  // factor_b 3: l = 6; factor_b 5: the next power of two, 8.
  EXPECT_EQ(architecture_memory(second.major, second.minor, 2, 3), 2048ull * 1024 * 6 * 2);
  EXPECT_EQ(architecture_memory(second.major, second.minor, 1, 5), 2048ull * 1024 * 8);
  EXPECT_EQ(architecture_memory(second.major, second.minor, 1, 4), 2048ull * 1024 * 8);
  // A minor number without an entry falls back to 1536 * 1024 bytes. Majors 1 and 9 get half of
  // that, while 0 and 10 get the full fallback.
  EXPECT_EQ(architecture_memory(second.major, 99, 1, 1), 1572864u);
  EXPECT_EQ(architecture_memory(0, 0, 1, 1), 1572864u);
  EXPECT_EQ(architecture_memory(1, 0, 1, 1), 786432u);
  EXPECT_EQ(architecture_memory(9, 5, 1, 1), 786432u);
  EXPECT_EQ(architecture_memory(10, 5, 1, 1), 1572864u);
}

// The footprint is rounded down to a power of two and kept between 1 and 256, then the limit is
// applied and rounded down as well: 5000 would give 4096 and ends at 256. A limit of 0 wins over
// the lower bound of 1.
TEST(GfxBatchEstimates, OptimalBatch) {
  struct row {
    float footprint;
    std::uint32_t limit;
    std::uint32_t expected;
  };
  const row rows[] = {
      {footprint_no_result, 1000, 1},
      {0.0f, 1000, 1},  // non-positive footprint: k = 1 (no logarithm of 0)
      {-3.0f, 1000, 1},
      {37.0f, 1000, 32},  // 2^floor(log2 37)
      {37.0f, 20, 16},    // limit 20 rounds down to 16
      {5000.0f, 100000, 256},
      {64.0f, 64, 64},
      {64.0f, 0, 0},  // a limit of 0: nothing fits, no batch
      {footprint_no_result, 0, 0},
      {0.3f, 0, 0},
      {0.3f, 1000, 1},  // lower bound
  };
  for (const row& r : rows)
    EXPECT_EQ(optimal_batch_from(r.footprint, r.limit), r.expected) << r.footprint << " " << r.limit;
}

}  // namespace
}  // namespace inferium::gfx
