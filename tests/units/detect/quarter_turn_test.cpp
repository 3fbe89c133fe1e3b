/*
 * Checks the turns of points and boxes by 90, 180 and 270 degrees within the unit square, first
 * against hand-worked values and then by undoing them. Both functions change the vector they are
 * given, so each case starts from a fresh copy.
 */
#include "inferium/units/detect/quarter_turn.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace inferium::units {
namespace {

// The tolerance is needed because results such as 1 - 0.1 are rounded in binary.
void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "value " << i;
}

TEST(QuarterTurn, HandWorkedTurnsOfPointsAndBoxes) {
  struct turn_case {
    // Code 1 sends (x, y) to (y, 1 - x), code 2 to (1 - x, 1 - y) and code 3 to (1 - y, x).
    std::int32_t code;
    std::vector<double> points, boxes;
  };
  // The point (0.1, 0.2) and the box (0.1, 0.2, 0.3, 0.4) under each code.
  const turn_case cases[] = {
      {1, {0.2, 0.9}, {0.2, 0.7, 0.4, 0.9}},
      {2, {0.9, 0.8}, {0.7, 0.6, 0.9, 0.8}},
      {3, {0.8, 0.1}, {0.6, 0.1, 0.8, 0.3}},
  };
  for (const turn_case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<double> points{0.1, 0.2};
    std::vector<double> boxes{0.1, 0.2, 0.3, 0.4};
    quarter_turn_points(c.code, points);
    // Taking a coordinate from 1 swaps low and high: under code 1 the x range 0.1 to 0.3 becomes
    // the y range 0.7 to 0.9.
    quarter_turn_boxes(c.code, boxes);
    expect_near_all(points, c.points);
    expect_near_all(boxes, c.boxes);
    // A turned box is again lower corner first.
    EXPECT_LT(boxes[0], boxes[2]);
    EXPECT_LT(boxes[1], boxes[3]);
  }
}

TEST(QuarterTurn, TurnsUndoEachOther) {
  const std::vector<double> points{0.1, 0.2, 0.75, 0.5, 0.0, 1.0};
  const std::vector<double> boxes{0.1, 0.2, 0.3, 0.4, 0.0, 0.5, 1.0, 0.625};
  struct undo_case {
    std::int32_t first, second;
  };
  for (const undo_case& c : {undo_case{1, 3}, undo_case{3, 1}, undo_case{2, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    std::vector<double> p = points, b = boxes;
    quarter_turn_points(c.first, p);
    quarter_turn_boxes(c.first, b);
    quarter_turn_points(c.second, p);
    quarter_turn_boxes(c.second, b);
    expect_near_all(p, points);
    expect_near_all(b, boxes);
  }
  // Four quarter turns one way are a whole turn.
  std::vector<double> p = points, b = boxes;
  for (int i = 0; i < 4; ++i) {
    quarter_turn_points(1, p);
    quarter_turn_boxes(1, b);
  }
  expect_near_all(p, points);
  expect_near_all(b, boxes);
}

}  // namespace
}  // namespace inferium::units
