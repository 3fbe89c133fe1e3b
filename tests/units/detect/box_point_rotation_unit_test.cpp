/*
 * Turns boxes and keypoints by quarter turns and compares the slots, which hold both the input and
 * the result. Normalised coordinates turn within a unit square, while absolute ones depend on
 * frame_sizes. Refusals come in two codes: -8 for arrays of the wrong length, and -9 for an
 * unknown turn code or a frame that is not square.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

constexpr std::string_view rotation_key = "inferium.detect.box_point_quarter_turns";

void expect_near_all(const values& actual, const values& expected) {
  // A size mismatch returns from this helper before the loop can index past the shorter array; the
  // calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "value " << i;
}

TEST(BoxPointRotationUnit, TurnsNormalisedCoordinatesInPlace) {
  detection_unit_runner rotation(rotation_key, R"({"quarter_turn": 1, "normalised": true})");
  ASSERT_TRUE(rotation.ready());
  rotation.set("bbox", {0.1, 0.2, 0.3, 0.4});
  rotation.set("keypoints", {0.1, 0.2});
  ASSERT_EQ(rotation.run(), 0);
  // One turn maps (x, y) to (y, 1 - x): the corners become (0.2, 0.9) and (0.4, 0.7), and the
  // edges are then put back in ascending order.
  expect_near_all(rotation.values("bbox"), {0.2, 0.7, 0.4, 0.9});
  expect_near_all(rotation.values("keypoints"), {0.2, 0.9});
  // Turning back by three quarters gives the start again.
  rotation.set_text("quarter_turn", "3");
  ASSERT_EQ(rotation.run(), 0);
  expect_near_all(rotation.values("bbox"), {0.1, 0.2, 0.3, 0.4});
  expect_near_all(rotation.values("keypoints"), {0.1, 0.2});
}

TEST(BoxPointRotationUnit, AbsoluteCoordinatesNeedASquareFrame) {
  struct frame_case {
    int code;
    values frame;
    unit_run_status status;
    values boxes;
  };
  const values start{64, 128, 192, 256};
  // Code 2 in a 640 frame mirrors both axes: the x edges 64 and 192 become 640 - 192 = 448 and 640
  // - 64 = 576.
  const frame_case cases[] = {
      {2, {640, 640}, 0, {448, 384, 576, 512}},
      {1, {640, 640}, 0, {128, 448, 256, 576}},
      {1, {640, 480}, -9, start},
      {3, {640}, -8, start},
      {7, {640, 640}, -9, start},  // the code is tested before any value is divided
      {4, {640, 480}, -9, start},
      {0, {640, 480}, 0, start},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " frame " << c.frame.size());
    detection_unit_runner rotation(
        rotation_key, R"({"normalised": false, "quarter_turn": )" + std::to_string(c.code) + "}");
    rotation.set("frame_sizes", c.frame);
    rotation.set("bbox", start);
    rotation.set("keypoints", {64, 128});
    captured_log log(0);
    EXPECT_EQ(rotation.run(), c.status);
    EXPECT_FALSE(log.lines.empty());
    // A refused run must leave the slots as they were, so the failing cases expect the start
    // values here.
    expect_near_all(rotation.values("bbox"), c.boxes);
    if (c.status < 0) expect_near_all(rotation.values("keypoints"), {64, 128});
  }
}

TEST(BoxPointRotationUnit, CodeZeroLeavesEverythingAlone) {
  detection_unit_runner rotation(rotation_key, R"({"quarter_turn": 0})");
  rotation.set("bbox", {1, 2, 3});  // malformed, but never looked at
  EXPECT_EQ(rotation.run(), 0);
  EXPECT_EQ(rotation.values("bbox"), (values{1, 2, 3}));
  // Empty arrays are turned without complaint; malformed ones are refused.
  detection_unit_runner turn(rotation_key, R"({"quarter_turn": 2})");
  EXPECT_EQ(turn.run(), 0);
  turn.set("bbox", {1, 2, 3});
  EXPECT_EQ(turn.run(), -8);
  turn.set("bbox", {});
  turn.set("keypoints", {0.5});
  // One value is not a whole point. The boxes are emptied first so that this refusal can only come
  // from the keypoints.
  EXPECT_EQ(turn.run(), -8);
}

}  // namespace
}  // namespace inferium::units
