#include <gtest/gtest.h>

#include <string>

#include "inferium/units/framework/unit_registry.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

TEST(DetectionUnits, AreRegisteredDescribeThemselvesAndTakeEveryContextSlot) {
  struct unit_case {
    std::string key;
    std::size_t key_length, path_length;
  };
  const unit_case cases[] = {
      {"inferium.detect.keypoint_box_smoother", 37, 101},   {"inferium.detect.f16_heatmap_peak_box", 36, 100},
      {"inferium.detect.greedy_box_suppressor", 37, 101},   {"inferium.detect.box_threshold_filter", 36, 100},
      {"inferium.detect.f32_heatmap_peaks", 33, 96},        {"inferium.detect.iou_box_tracker", 31, 95},
      {"inferium.detect.box_point_quarter_turns", 39, 102}, {"inferium.detect.detection_pack", 30, 94},
  };
  for (const unit_case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.key.size(), c.key_length);
    const std::string path = unit_source_path(c.key);
    EXPECT_EQ(path.size(), c.path_length);
    // The registered path is the unit's fixed path text (not where its file lies now): a path
    // under the detection units' folder, of its stated length.
    EXPECT_EQ(path.rfind("inferium/units/detect/", 0), 0u) << path;
    // Initialising from the unit's own description leaves no context slot unbound: no warning.
    captured_log log(3);
    detection_unit_runner unit(c.key, "{}");
    EXPECT_EQ(unit.created, 0);
    EXPECT_EQ(unit.initialised, 0);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().text;
  }
}

}  // namespace
}  // namespace inferium::units
