/*
 * Runs the greedy box suppressor on four candidates with known areas and overlaps, and checks
 * survivors, output order, companion arrays, number conversion and refusals. nms_run loads the
 * slots after the unit is initialised, so a test can replace one before run(). The number of
 * scores sets the number of candidates, and the other arrays are measured against it. Boxes are
 * chosen by score but put out by area, so an output row has to be traced back to its candidate
 * through its score.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

constexpr std::string_view nms_key = "inferium.detect.greedy_box_suppressor";

// Candidates x1 y1 x2 y2: 0 (area 4) and 1 (area 4) overlap by 1/3, 2 (area 2) lies inside 0 with
// ratio 1/2, 3 (area 9) lies apart.
const values candidate_boxes{0, 0, 2, 2, 1, 0, 3, 2, 0, 0, 1, 2, 10, 10, 13, 13};
const values candidate_scores{0.9, 0.8, 0.7, 0.3};

// Some labels and frames are hard to convert: 7.9 and 4.5 have fractions to lose, -1 lies below an
// unsigned range and 2^63 lies above the signed 64-bit one.
struct nms_run : detection_unit_runner {
  explicit nms_run(const std::string& settings) : detection_unit_runner(nms_key, settings) {
    set("boxes", candidate_boxes);
    set("scores", candidate_scores);
    set("labels", {5, 6, -1, 7.9});
    set("frames", {1, 2, 9223372036854775808.0, 4.5});
    set("points", {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5});  // width 2
    set("features", {10, 11, 12, 13});                // width 1
  }
};

TEST(BoxNmsUnit, KeepsSurvivorsLargestAreaFirstWithTheirCompanions) {
  // Threshold 0.4 lies between the two overlaps: box 1 stays with 1/3 (2 / 6) and box 2 goes with
  // 1/2 (2 / 4).
  nms_run nms(R"({"iou_threshold": 0.4, "max_count": 10, "point_width": 2, "feature_width": 1})");
  ASSERT_TRUE(nms.ready());
  {
    captured_log log(1);
    ASSERT_EQ(nms.run(), 0);
    ASSERT_EQ(log.lines.size(), 6u);  // one line per output
    // rfind with position 0 is a prefix test. The blank after 0.3 ends the number, so the largest
    // box's score must be the first one logged.
    EXPECT_EQ(log.lines[1].text.rfind("kept scores 0.3 ", 0), 0u) << log.lines[1].text;
  }
  // Kept in score order 0, 1, 3; emitted by area: 3 (9), then 0 and 1 (4 each, heap order).
  const values boxes = nms.values("kept_boxes");
  ASSERT_EQ(boxes.size(), 12u);
  EXPECT_EQ(values(boxes.begin(), boxes.begin() + 4), (values{10, 10, 13, 13}));
  const values scores = nms.values("kept_scores");
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0], 0.3);
  // The companions travel with their box, whichever of the two equal areas comes first.
  const values labels = nms.values("kept_labels");
  const values points = nms.values("kept_points");
  const values features = nms.values("kept_features");
  const values frames = nms.values("kept_frames");
  ASSERT_EQ(labels.size(), 3u);
  ASSERT_EQ(points.size(), 6u);
  ASSERT_EQ(features.size(), 3u);
  ASSERT_EQ(frames.size(), 3u);
  // Label 7.9 is truncated to 7, frame 4.5 to 4.
  EXPECT_EQ(labels[0], 7);
  EXPECT_EQ(frames[0], 4);
  EXPECT_EQ(values(points.begin(), points.begin() + 2), (values{3, 3.5}));
  EXPECT_EQ(features[0], 13);
  for (std::size_t r = 1; r < 3; ++r) {
    // The two equal areas may come out either way, so the score tells which candidate this row is.
    // The next assertion stops the test if it is neither 0.9 nor 0.8.
    const std::size_t k = scores[r] == 0.9 ? 0 : 1;
    ASSERT_EQ(scores[r], candidate_scores[k]);
    EXPECT_EQ(values(boxes.begin() + 4 * r, boxes.begin() + 4 * r + 4),
              values(candidate_boxes.begin() + 4 * k, candidate_boxes.begin() + 4 * k + 4));
    EXPECT_EQ(labels[r], k == 0 ? 5 : 6);
    EXPECT_EQ(frames[r], k == 0 ? 1 : 2);
    EXPECT_EQ(features[r], k == 0 ? 10 : 11);
    EXPECT_EQ(points[2 * r], static_cast<double>(k));
  }
}

TEST(BoxNmsUnit, CompanionNumbersConvertAsUnsignedIntegers) {
  // At threshold 1 nothing is suppressed; box 2 (label -1, frame 2^63) is the smallest, so last.
  nms_run nms(R"({"iou_threshold": 1, "max_count": 10})");
  ASSERT_EQ(nms.run(), 0);
  const values labels = nms.values("kept_labels");
  const values frames = nms.values("kept_frames");
  ASSERT_EQ(labels.size(), 4u);
  // -1 wraps to 2^32 - 1, so labels pass through 32 unsigned bits; the frame 2^63 below needs 64.
  EXPECT_EQ(labels.back(), 4294967295.0);
  EXPECT_EQ(frames.back(), 9223372036854775808.0);
  // Row widths of 0 skip the row checks and give empty rows.
  EXPECT_TRUE(nms.values("kept_points").empty());
  EXPECT_TRUE(nms.values("kept_features").empty());
}

TEST(BoxNmsUnit, TheMaximumBoundsTheSurvivors) {
  struct maximum_case {
    int maximum;
    std::size_t survivors;
  };
  // Without a limit three boxes survive threshold 0.4. A maximum of 0 still lets one through, and
  // -1 limits nothing here.
  for (const maximum_case& c :
       {maximum_case{0, 1}, maximum_case{2, 2}, maximum_case{-1, 3}, maximum_case{100, 3}}) {
    SCOPED_TRACE(c.maximum);
    nms_run nms(R"({"iou_threshold": 0.4, "max_count": )" + std::to_string(c.maximum) + "}");
    ASSERT_EQ(nms.run(), 0);
    EXPECT_EQ(nms.values("kept_scores").size(), c.survivors);
  }
}

// The point and feature values come out although no widths are set; with suppression on, widths of
// 0 give empty rows instead.
TEST(BoxNmsUnit, SuppressionOffCopiesEveryInput) {
  nms_run nms(R"({"suppression": false})");
  nms.set("labels", {1, 2});  // lengths that disagree are copied as they are
  captured_log log(0);
  ASSERT_EQ(nms.run(), 0);
  EXPECT_EQ(nms.values("kept_boxes"), candidate_boxes);
  EXPECT_EQ(nms.values("kept_scores"), candidate_scores);
  EXPECT_EQ(nms.values("kept_labels"), (values{1, 2}));
  EXPECT_EQ(nms.values("kept_points").size(), 8u);
  EXPECT_EQ(nms.values("kept_features").size(), 4u);
  EXPECT_EQ(nms.values("kept_frames").size(), 4u);
  EXPECT_TRUE(log.lines.empty());
}

TEST(BoxNmsUnit, NoScoresGiveEmptyOutputs) {
  nms_run nms(R"({"max_count": 10})");
  // Labels and frames are emptied too because their counts must equal the score count. Boxes,
  // points and features keep their values, and the run still succeeds with nothing kept.
  nms.set("scores", {});
  nms.set("labels", {});
  nms.set("frames", {});
  ASSERT_EQ(nms.run(), 0);
  for (const char* slot :
       {"kept_boxes", "kept_scores", "kept_labels", "kept_points", "kept_frames", "kept_features"}) {
    EXPECT_TRUE(nms.values(slot).empty()) << slot;
  }
}

TEST(BoxNmsUnit, InputsOfTheWrongLengthAreRefused) {
  struct length_case {
    const char* what;
    const char* settings;
    const char* slot;
    values replacement;
    const char* in_message;
  };
  const length_case cases[] = {
      {"feature rows", R"({"feature_width": 2})", "features", {1, 2, 3, 4, 5, 6, 7}, "width 2"},
      {"point rows", R"({"point_width": 3})", "points", {1, 2, 3}, "width 3"},
      {"negative width", R"({"point_width": -1})", "points", {1}, "width -1"},
      {"short boxes", R"({})", "boxes", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, "4 scores need 16 box values"},
      {"labels", R"({})", "labels", {1, 2, 3}, "labels"},
      {"frames", R"({})", "frames", {1, 2, 3, 4, 5}, "frame numbers"},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.what);
    nms_run nms(c.settings);
    nms.set(c.slot, c.replacement);
    EXPECT_EQ(nms.run(), -3);
    // These refusals share status -3, so a piece of the message shows which check failed. Four
    // scores at width 2 need 8 feature values and get 7; a width of -1 is refused although 0
    // merely skips the row check.
    EXPECT_NE(nms.message(-3).find(c.in_message), std::string::npos) << nms.message(-3);
    EXPECT_TRUE(nms.values("kept_boxes").empty());
  }
}

}  // namespace
}  // namespace inferium::units
