// The number of boxes per position, with hand-worked counts and the refused density records.

#include <gtest/gtest.h>

#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/anchor_box_kernel.hpp"

namespace inferium::ops {
namespace {

TEST(AnchorBoxCount, HandWorkedCounts) {
  struct row {
    std::vector<float> mins, aspect, fixed, densities;
    bool flip, scale_all;
    std::int64_t expected;
  };
  const row rows[] = {
      {{2.0f}, {2.0f}, {}, {}, true, true, 3},                         // ratios {0.5, 1, 2}
      {{2.0f}, {2.0f}, {}, {}, true, false, 3},                        // 3 + 1 - 1
      {{2.0f, 4.0f}, {2.0f}, {}, {}, true, false, 4},                  // 3 + 2 - 1
      {{2.0f}, {2.0f}, {8.0f, 16.0f}, {}, false, true, 4},             // ratios {1, 2}: 2 fixed sizes x 2
      {{2.0f}, {2.0f}, {8.0f, 16.0f}, {2.5f, 1.0f}, false, true, 10},  // + (2 x 2 - 1) x 2 + 0
      {{2.0f, 4.0f}, {2.0f}, {}, {0.5f}, true, true, 3},               // 6 - 3 for a density truncating to 0
  };
  for (const auto& r : rows) {
    anchor_box_attributes a;
    a.min_sizes = r.mins;
    a.aspect_ratios = r.aspect;
    a.fixed_sizes = r.fixed;
    a.densities = r.densities;
    a.flip = r.flip;
    a.per_size_ratio_boxes = r.scale_all;
    EXPECT_EQ(anchor_box_count(a), r.expected) << r.expected;
  }
}

TEST(AnchorBoxCount, CountsBelowOneAndUnusableDensitiesAreRefused) {
  anchor_box_attributes a;
  a.min_sizes = {2.0f};
  a.aspect_ratios = {2.0f};
  a.flip = true;
  a.densities = {0.5f};  // 3 - 3 = 0 boxes
  EXPECT_THROW(anchor_box_count(a), core::general_error);
  a.densities = {0.5f, 0.9f};  // negative
  EXPECT_THROW(anchor_box_count(a), core::general_error);
  for (float d : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    a.densities = {d};
    EXPECT_THROW(anchor_box_count(a), core::general_error) << d;
  }
  // Within the 32-bit range but with a product past 64 bits.
  a.densities = {2147483520.0f, 2147483520.0f, 2147483520.0f};
  EXPECT_THROW(anchor_box_count(a), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
