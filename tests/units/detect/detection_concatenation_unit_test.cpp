/*
 * Runs the packing unit on small arrays and compares its one flat output: the class_list count,
 * then bbox, class_list, score and keypoints.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

TEST(DetectionConcatenationUnit, PacksTheCountThenBoxesFirstSecondAndPoints) {
  struct pack_case {
    values boxes, points, first, second, packed;
  };
  const pack_case cases[] = {
      {{}, {}, {}, {}, {0.0}},
      {{1, 2, 3, 4}, {9, 8}, {5, 6}, {7}, {2, 1, 2, 3, 4, 5, 6, 7, 9, 8}},
      // The head counts the first further array only; nothing checks the other lengths.
      {{1, 2, 3}, {}, {5}, {6, 7, 8}, {1, 1, 2, 3, 5, 6, 7, 8}},
  };
  for (const pack_case& c : cases) {
    detection_unit_runner pack("inferium.detect.detection_pack", "{}");
    ASSERT_TRUE(pack.ready());
    // Old contents of the output slot must be replaced, not appended to: with empty inputs the
    // result is a single 0.
    pack.set("packed", {42, 42});
    pack.set("bbox", c.boxes);
    pack.set("keypoints", c.points);
    pack.set("class_list", c.first);
    pack.set("score", c.second);
    ASSERT_EQ(pack.run(), 0);
    EXPECT_EQ(pack.values("packed"), c.packed);
  }
}

}  // namespace
}  // namespace inferium::units
