/*
 * Drives the box tracker unit and the box smoother unit through their settings, named inputs and
 * outputs. Both carry state from one run to the next, so the order of the runs within a test
 * matters, and a fresh runner is built wherever a clean start is needed. Failures are checked by
 * status and message text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

constexpr std::string_view tracker_key = "inferium.detect.iou_box_tracker";
constexpr std::string_view smoother_key = "inferium.detect.keypoint_box_smoother";

TEST(IouBoxTrackerUnit, TracksBoxesAcrossRuns) {
  detection_unit_runner tracker(tracker_key, R"({"iou_threshold": 0.5, "miss_limit": 1})");
  ASSERT_TRUE(tracker.ready());
  tracker.set("boxes", {0, 0, 2, 2, 10, 10, 12, 12});
  tracker.set("scores", {0.9, 0.8});
  {
    captured_log log(0);
    ASSERT_EQ(tracker.run(), 0);
    // Start, two opened tracks, the matches and one miss line per track.
    ASSERT_EQ(log.lines.size(), 6u);
    EXPECT_EQ(log.lines[1].text, "new track: track 1 at [0 0 2 2] score 0.9");
    // A track matched in this run is listed with 0 misses, not left out.
    EXPECT_EQ(log.lines[4].text, "1: miss 0/1");
  }
  EXPECT_EQ(tracker.values("track_ids"), (values{1, 2}));
  EXPECT_EQ(tracker.values("track_hits"), (values{1, 1}));
  // Only the second box comes back: it keeps its track; the first track misses once and goes.
  tracker.set("boxes", {10, 10, 12, 12.2});
  tracker.set("scores", {0.7});
  ASSERT_EQ(tracker.run(), 0);
  // The returning box shares 4 of 4.4 with track 2, a ratio of about 0.91, well above 0.5.
  EXPECT_EQ(tracker.values("track_ids"), (values{2}));
  EXPECT_EQ(tracker.values("track_hits"), (values{2}));
  tracker.set("boxes", {0, 0, 2, 2});
  tracker.set("scores", {0.7});
  ASSERT_EQ(tracker.run(), 0);
  // The box is back where track 1 was, but with a miss limit of 1 that track ended in the run
  // before, so a new identifier is given out.
  EXPECT_EQ(tracker.values("track_ids"), (values{3}));
}

TEST(IouBoxTrackerUnit, AScoreForEveryBoxIsRequired) {
  detection_unit_runner tracker(tracker_key, "{}");
  // Nine values make 9 / 4 = 2 whole boxes, which is the count the message reports.
  tracker.set("boxes", {0, 0, 2, 2, 10, 10, 12, 12, 1});  // the trailing value is no box
  tracker.set("scores", {0.9, 0.8, 0.7});
  EXPECT_EQ(tracker.run(), -9);
  EXPECT_EQ(tracker.message(-9), "3 scores for 2 boxes: every box needs one");
  EXPECT_TRUE(tracker.values("track_ids").empty());
  tracker.set("scores", {0.9, 0.8});
  ASSERT_EQ(tracker.run(), 0);
  // Identifiers start at 1 here, so the refused run opened no tracks.
  EXPECT_EQ(tracker.values("track_ids"), (values{1, 2}));
  // No boxes and no tracks: nothing happens.
  detection_unit_runner idle(tracker_key, "{}");
  EXPECT_EQ(idle.run(), 0);
  EXPECT_TRUE(idle.values("track_ids").empty());
}

TEST(BoxTrackSmootherUnit, TheCheckStepTakesTheModeText) {
  struct mode_case {
    const char* settings;
    unit_run_status status;
  };
  // The mode text is matched exactly: a capital letter is refused, and an empty text does not fall
  // back to a default.
  const mode_case cases[] = {
      {R"({"smoothing_mode": "hold_unchanged"})", 0},
      {R"({"smoothing_mode": "keypoint_width"})", 0},
      {R"({"smoothing_mode": "guided_smooth"})", 0},
      {R"({"smoothing_mode": "Guided_smooth"})", -2},
      {R"({"smoothing_mode": ""})", -2},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.settings);
    detection_unit_runner smoother(smoother_key, c.settings);
    // An unknown mode still initialises; it is the separate check step that turns it down.
    EXPECT_EQ(smoother.initialised, 0);
    EXPECT_EQ(smoother.checked, c.status);
  }
  detection_unit_runner unknown(smoother_key, R"({"smoothing_mode": "average"})");
  EXPECT_EQ(unknown.message(-2), "unknown box smoothing mode average");
}

TEST(BoxTrackSmootherUnit, RunsEachModeFromItsSettings) {
  detection_unit_runner hold(smoother_key,
                             R"({"smoothing_mode": "hold_unchanged", "hold_overlap_ratio": 0.5})");
  ASSERT_TRUE(hold.ready());
  hold.set("input_boxes", {0, 0, 10, 10});
  hold.set("track_ids", {4});
  ASSERT_EQ(hold.run(), 0);
  hold.set("input_boxes", {1, 0, 11, 10});
  ASSERT_EQ(hold.run(), 0);
  // The shifted box shares 90 of 110 with the first, about 0.82 and above 0.5, so the earlier box
  // is held.
  EXPECT_EQ(hold.values("smoothed_boxes"), (values{0, 0, 10, 10}));
  // Two identifiers for one box do not pair up, and the run is refused.
  hold.set("track_ids", {4, 5});
  EXPECT_EQ(hold.run(), -8);

  detection_unit_runner extent(smoother_key,
                               R"({"smoothing_mode": "keypoint_width", "keypoints_per_box": 2})");
  ASSERT_TRUE(extent.ready());
  extent.set("input_boxes", {0, 1, 10, 5});
  extent.set("keypoints", {2, 3, 6, 4});
  ASSERT_EQ(extent.run(), 0);
  // The x range of the keypoints, 2 to 6, replaces the sides of the box, while its y range of 1 to
  // 5 stays.
  EXPECT_EQ(extent.values("smoothed_boxes"), (values{2, 1, 6, 5}));

  detection_unit_runner guided(
      smoother_key, R"({"smoothing_mode": "guided_smooth", "keypoints_per_box": 4, "keypoint_weight": 0.5})");
  ASSERT_TRUE(guided.ready());
  guided.set("input_boxes", {0, 0, 10, 20});
  guided.set("keypoints", {3, 5, 7, 5, 2, 8, 8, 8});
  guided.set("keypoint_indices", {0, 1, 2, 3});
  guided.set("track_ids", {3});
  {
    captured_log log(0);
    ASSERT_EQ(guided.run(), 0);
    EXPECT_FALSE(log.lines.empty());
    for (const auto& line : log.lines)
      EXPECT_EQ(line.tag, "box_track_smoother_unit_with_hold_width_and_guided_modes");
  }
  // The box narrows from 10 to 5 around the same centre of 5, and its top and bottom are
  // unchanged.
  EXPECT_EQ(guided.values("smoothed_boxes"), (values{2.5, 0, 7.5, 20}));
  // Four keypoints allow indices 0 to 3, so 4 is one past the end and has to be named in the
  // message.
  guided.set("keypoint_indices", {0, 1, 2, 4});
  EXPECT_EQ(guided.run(), -9);
  EXPECT_NE(guided.message(-9).find("4"), std::string::npos);
}

}  // namespace
}  // namespace inferium::units
