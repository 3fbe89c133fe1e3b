#include "inferium/units/detect/box_track_smoother.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace inferium::units {
namespace {

using values = std::vector<double>;

struct smoother_input {
  values boxes;
  values keypoints;
  std::vector<std::int32_t> indices;
  std::int32_t per_box = 0;
  std::vector<std::uint32_t> ids;
  double weight = 0.5;
};

class BoxTrackSmoother : public ::testing::Test {
 protected:
  unit_run_status run(const smoother_input& in, values& out) {
    return smoother.smooth({in.boxes, in.keypoints, in.indices, in.per_box, in.ids, in.weight}, out);
  }
  values run_ok(const smoother_input& in) {
    values out;
    EXPECT_EQ(run(in, out), 0);
    return out;
  }
  box_track_smoother smoother{"box_track_smoother_test"};
};

TEST_F(BoxTrackSmoother, HoldKeepsTheBoxWhileItOverlapsEnough) {
  smoother.configure(0, 0.5);
  smoother_input in{{0, 0, 10, 10}, {}, {}, 0, {7}};
  EXPECT_EQ(run_ok(in), (values{0, 0, 10, 10}));
  // (1, 0, 11, 10) overlaps by 90 / 110: held, and the state keeps the first box.
  in.boxes = {1, 0, 11, 10};
  EXPECT_EQ(run_ok(in), (values{0, 0, 10, 10}));
  // (2, 0, 12, 10) is compared with the first box, not the held one: 80 / 120 still holds.
  in.boxes = {2, 0, 12, 10};
  EXPECT_EQ(run_ok(in), (values{0, 0, 10, 10}));
  // (5, 0, 15, 10) overlaps by exactly a third; at threshold 1/3 it is not held.
  smoother.configure(0, 1.0 / 3.0);
  in.boxes = {5, 0, 15, 10};
  EXPECT_EQ(run_ok(in), (values{5, 0, 15, 10}));
  // A frame without the track forgets it: the next box is taken as it is.
  EXPECT_EQ(run_ok({{0, 0, 1, 1}, {}, {}, 0, {8}}), (values{0, 0, 1, 1}));
  EXPECT_EQ(run_ok({{5, 0, 15.5, 10}, {}, {}, 0, {7}}), (values{5, 0, 15.5, 10}));
}

TEST_F(BoxTrackSmoother, KeypointExtentReplacesTheHorizontalExtent) {
  smoother.configure(1, 0.5);
  // Box 0's keypoints span x 2 ... 6; box 1's all lie left of x = 0, so its right edge is 0.
  const smoother_input in{{0, 1, 10, 5, 0, 2, 3, 4}, {2, 3, 6, 4, -3, 0, -1, 1}, {}, 2, {}};
  EXPECT_EQ(run_ok(in), (values{2, 1, 6, 5, -3, 2, 0, 4}));
  // Without keypoints the boxes pass through, in every mode but the hold.
  EXPECT_EQ(run_ok({{0, 1, 10, 5, 1, 1, 2}, {}, {}, 0, {}}), (values{0, 1, 10, 5, 1, 1, 2}));
  smoother.configure(2, 0.5);
  EXPECT_EQ(run_ok({{0, 1, 10, 5}, {}, {}, 0, {}}), (values{0, 1, 10, 5}));
}

// Four keypoints on a horizontal line through the box: k0 (3, 5), k1 (7, 5), k2 (2, 8), k3 (8, 8).
smoother_input guided_frame(double dy) {
  return {{0, dy, 10, 20 + dy}, {3, 5 + dy, 7, 5 + dy, 2, 8 + dy, 8, 8 + dy}, {0, 1, 2, 3}, 4, {3}, 0.5};
}

TEST_F(BoxTrackSmoother, GuidedSmoothingCorrectsThenSmoothsPerTrack) {
  smoother.configure(2, 0.5);
  // Angle 0, so the correction weight g is 1: the edges become 0.5 x 3 + 0.5 x 2 and 0.5 x 7 + 0.5 x 8.
  // A new track's filter starts from the corrected box.
  EXPECT_EQ(run_ok(guided_frame(0)), (values{2.5, 0, 7.5, 20}));
  // One third overlap with the last box: not held. Corrected (2.5, 10, 7.5, 30), then smoothed with
  // the prediction (2.5, 0, 7.5, 20) and no trend yet.
  const double a = box_level_gain[1], u = box_unit_pair[1];
  const values second = run_ok(guided_frame(10));
  ASSERT_EQ(second.size(), 4u);
  EXPECT_DOUBLE_EQ(second[0], 2.5);
  EXPECT_DOUBLE_EQ(second[1], a * 10 + (u - a) * 0);
  EXPECT_DOUBLE_EQ(second[2], 7.5);
  EXPECT_DOUBLE_EQ(second[3], a * 30 + (u - a) * 20);
  EXPECT_EQ(smoother.previous_outputs().at(3), (detection_box{second[0], second[1], second[2], second[3]}));
  EXPECT_EQ(smoother.previous_inputs().at(3), (detection_box{0, 10, 10, 30}));
  // A held frame repeats the last output.
  smoother_input held = guided_frame(10.5);
  EXPECT_EQ(run_ok(held), second);
  // A frame without track 3 resets its filters and forgets its boxes.
  run_ok({{0, 0, 1, 1}, {0, 0, 1, 0, 0, 1, 1, 1}, {0, 1, 2, 3}, 4, {4}});
  EXPECT_FALSE(smoother.angle_filters().at(3).primed);
  EXPECT_FALSE(smoother.box_filters().at(3).primed);
  EXPECT_EQ(smoother.previous_inputs().count(3), 0u);
  EXPECT_EQ(smoother.previous_outputs().count(3), 0u);
  EXPECT_EQ(run_ok(guided_frame(10)), (values{2.5, 10, 7.5, 30}));
}

TEST_F(BoxTrackSmoother, ASteepKeypointLineSmoothsTheRawBox) {
  smoother.configure(2, 0.5);
  // k0 (5, 0) and k1 (5, 10) stand upright: angle pi / 2, above the limit, so no correction.
  const smoother_input steep{{0, 0, 10, 20}, {5, 0, 5, 10, 1, 1, 9, 1}, {0, 1, 2, 3}, 4, {9}};
  EXPECT_EQ(run_ok(steep), (values{0, 0, 10, 20}));
  EXPECT_DOUBLE_EQ(smoother.angle_filters().at(9).level, std::numbers::pi / 2);
  EXPECT_EQ(smoother.previous_outputs().at(9), (detection_box{0, 0, 10, 20}));
  // The next frame is smoothed from the filter, and what it remembers is the raw box again.
  smoother_input next = steep;
  next.boxes = {0, 8, 10, 28};
  const values second = run_ok(next);
  EXPECT_EQ(smoother.previous_outputs().at(9), (detection_box{0, 8, 10, 28}));
  EXPECT_NE(second, (values{0, 8, 10, 28}));
  // A held frame then gives that raw box, not the smoothed output.
  next.boxes = {0, 8.5, 10, 28.5};
  EXPECT_EQ(run_ok(next), (values{0, 8, 10, 28}));
}

TEST_F(BoxTrackSmoother, DisagreeingInputsFailWithoutChangingState) {
  struct bad_case {
    const char* what;
    std::int32_t mode;
    smoother_input in;
    unit_run_status status;
  };
  const bad_case cases[] = {
      {"two boxes, one identifier", 0, {{0, 0, 1, 1, 2, 2, 3, 3}, {}, {}, 0, {1}}, -8},
      {"identifiers in mode 2", 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2, 3}, 4, {}}, -8},
      {"short keypoints", 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2, 3}, {0, 1, 2, 3}, 4, {1}}, -8},
      {"long keypoints", 1, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2}, {}, 2, {}}, -8},
      {"three indices", 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2}, 4, {1}}, -8},
      {"negative keypoint count", 1, {{0, 0, 1, 1}, {}, {}, -1, {}}, -8},
      {"index past the keypoints", 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2, 4}, 4, {1}}, -9},
      {"negative index", 2, {{0, 0, 1, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, {0, -1, 2, 3}, 4, {1}}, -9},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    box_track_smoother fresh("box_track_smoother_test");
    fresh.configure(c.mode, 0.5);
    values out{42};
    EXPECT_EQ(fresh.smooth({c.in.boxes, c.in.keypoints, c.in.indices, c.in.per_box, c.in.ids, 0.5}, out),
              c.status);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(fresh.previous_inputs().empty());
    EXPECT_TRUE(fresh.angle_filters().empty());
  }
}

}  // namespace
}  // namespace inferium::units
