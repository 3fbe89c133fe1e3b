/*
 * Runs the box threshold filter on four fixed boxes and compares which rows come out. filter_run
 * fills the input slots after the base constructor has created, initialised and checked the unit,
 * so a test can still replace a slot before run(). Refusals come from two places: the check step
 * gives -6 for a box format, while run() gives -3 for array lengths that disagree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using values = std::vector<double>;

constexpr std::string_view filter_key = "inferium.detect.box_threshold_filter";

// Boxes of heights 2, 1, 3 and -1 (corners swapped on y), scores 0.9, 0.5, 0.2, 0.8.
const values filter_boxes{0, 0, 1, 2, 0, 0, 1, 1, 5, 5, 6, 8, 0, 3, 1, 2};
const values filter_scores{0.9, 0.5, 0.2, 0.8};

// Starts from inputs that agree: four boxes with one score, label, frame and feature each, and two
// point values per box. The settings must therefore give point_width 2 and feature_width 1 for
// run() to accept them.
struct filter_run : detection_unit_runner {
  explicit filter_run(const std::string& settings) : detection_unit_runner(filter_key, settings) {
    set("boxes", filter_boxes);
    set("scores", filter_scores);
    set("labels", {1, 2, 3, 4});
    set("frames", {10, 20, 30, 40});
    set("points", {1, 1, 2, 2, 3, 3, 4, 4});
    set("features", {7, 8, 9, 10});
  }
};

TEST(BoxFilterUnit, KeepsBoxesAtOrAboveBothMinimaInInputOrder) {
  struct filter_case {
    const char* settings;
    std::vector<std::size_t> kept;
  };
  const filter_case cases[] = {
      {R"({"min_score": 0.5})", {0, 1, 3}},  // a score equal to the minimum stays
      {R"({"min_box_height": 2})", {0, 2}},  // a height equal to the minimum stays; -1 goes
      {R"({"min_score": 0.5, "min_box_height": 1.5})", {0}},
      {R"({"min_score": 0, "min_box_height": -3})", {0, 1, 2, 3}},  // 0 and below switch a filter off
  };
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Both texts are JSON objects, so + 1 skips the case's opening brace and its members continue
    // the first object: {"point_width": 2, "feature_width": 1,"min_score": 0.5}. A case needs at
    // least one member, or the comma would be left hanging.
    filter_run filter(std::string(R"({"point_width": 2, "feature_width": 1,)") + (c.settings + 1));
    ASSERT_TRUE(filter.ready());
    ASSERT_EQ(filter.run(), 0);
    values boxes, scores, labels, frames, points, features;
    // The expected rows are rebuilt from the row number, following the constructor's arrays: k = 2
    // gives box values 8 to 11, label 3, frame 30, points 3 and 3, and feature 9.
    for (std::size_t k : c.kept) {
      boxes.insert(boxes.end(), filter_boxes.begin() + 4 * k, filter_boxes.begin() + 4 * k + 4);
      scores.push_back(filter_scores[k]);
      labels.push_back(k + 1.0);
      frames.push_back(10.0 * (k + 1));
      points.insert(points.end(), {k + 1.0, k + 1.0});
      features.push_back(k + 7.0);
    }
    EXPECT_EQ(filter.values("kept_boxes"), boxes);
    EXPECT_EQ(filter.values("kept_scores"), scores);
    EXPECT_EQ(filter.values("kept_labels"), labels);
    EXPECT_EQ(filter.values("kept_frames"), frames);
    EXPECT_EQ(filter.values("kept_points"), points);
    EXPECT_EQ(filter.values("kept_features"), features);
  }
}

TEST(BoxFilterUnit, TheCheckStepAcceptsOnlyCornerBoxes) {
  struct format_case {
    const char* settings;
    unit_run_status status;
  };
  for (const format_case& c :
       {format_case{R"({"box_format": "xyxy"})", 0}, format_case{R"({"box_format": "xywh"})", -6},
        format_case{R"({"box_format": "xyxy "})", -6}, format_case{R"({"box_format": ""})", -6}}) {
    SCOPED_TRACE(c.settings);
    detection_unit_runner filter(filter_key, c.settings);
    // Initialising accepts a bad format; it is the check step that refuses it. The text must match
    // exactly, since a single trailing blank already gives -6.
    EXPECT_EQ(filter.initialised, 0);
    EXPECT_EQ(filter.checked, c.status);
    if (c.status < 0) {
      EXPECT_EQ(filter.message(c.status).size(), 42u);
    }
  }
}

TEST(BoxFilterUnit, CompanionArraysMustBeEmptyOrOnePerBox) {
  struct length_case {
    const char* what;
    const char* settings;
    const char* slot;
    values replacement;
  };
  const length_case cases[] = {
      {"scores", R"({"point_width": 2, "feature_width": 1})", "scores", {1, 2, 3}},
      {"labels", R"({"point_width": 2, "feature_width": 1})", "labels", {1, 2, 3, 4, 5}},
      {"frames", R"({"point_width": 2, "feature_width": 1})", "frames", {1}},
      {"points", R"({"point_width": 3, "feature_width": 1})", "points", {1, 1, 2, 2, 3, 3, 4, 4}},
      {"points without a width", R"({"feature_width": 1})", "points", {1, 1, 2, 2, 3, 3, 4, 4}},
      {"features", R"({"point_width": 2, "feature_width": 2})", "features", {7, 8, 9, 10}},
      {"three box values", R"({"point_width": 2, "feature_width": 1})", "boxes", {0, 0, 1}},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.what);
    // One thing is changed per case. Where the replacement equals the constructor's array, the
    // width is what disagrees: 4 boxes at point_width 3 need 12 point values and only 8 are there.
    filter_run filter(c.settings);
    filter.set(c.slot, c.replacement);
    EXPECT_EQ(filter.run(), -3);
    EXPECT_TRUE(filter.values("kept_boxes").empty());
  }
  // Three box values and no companions: no boxes and nothing to fail.
  detection_unit_runner empty(filter_key, "{}");
  empty.set("boxes", {0, 0, 1});
  EXPECT_EQ(empty.run(), 0);
  EXPECT_TRUE(empty.values("kept_boxes").empty());
}

}  // namespace
}  // namespace inferium::units
