#include "inferium/units/host/object_tracking/object_tracking_unit.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <string>

#include "host_frame_test_support.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/box_crop_resize/box_crop_resize_unit.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

constexpr int width = 160, height = 120, side = 16;

// A grey frame with a textured square of 16 pixels at (x, y).
void draw(host_port& frame, int x, int y) {
  cv::Mat image(height, width, CV_8UC1, cv::Scalar(90));
  cv::Mat texture(side, side, CV_8UC1);
  cv::RNG rng(21);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  if (x >= 0) texture.copyTo(image(cv::Rect(x, y, side, side)));
  frame.write_bytes(image.data, image.total());
}

std::vector<double> box_at(int x, int y) {
  return {x / double(width), y / double(height), (x + side) / double(width), (y + side) / double(height)};
}

// The crop unit and the tracking unit over the same frames, as a chain of units would join them.
struct tracking_chain {
  std::shared_ptr<host_port> image = testing::make_frame(0, {height, width});
  // The host gives the tiles frame its grey format; the crop unit writes the tiles without it.
  std::shared_ptr<host_port> tiles = testing::make_frame(0, {});
  unit_runner crop;
  unit_runner tracker;

  void start(const std::string& settings) {
    ASSERT_EQ(crop.create(box_crop_resize_key), 0);
    ASSERT_EQ(crop.bind_port("in_frame", image), 0);
    ASSERT_EQ(crop.bind_port("tiles_out", tiles), 0);
    ASSERT_EQ(crop.initialise(), 0);
    ASSERT_EQ(crop.instance()->prepare(*crop.context()), 0);
    ASSERT_EQ(tracker.create(object_tracking_key), 0);
    ASSERT_EQ(tracker.bind_settings(settings), 0);
    ASSERT_EQ(tracker.bind_port("in_frame", image), 0);
    ASSERT_EQ(tracker.bind_port("tiles_out", tiles), 0);
    ASSERT_EQ(tracker.initialise(), 0);
    ASSERT_EQ(tracker.instance()->prepare(*tracker.context()), 0);
  }
  std::vector<double>& values(const char* name) {
    return *slot_value_doubles(tracker.context()->entry(name));
  }
  bool& flag(const char* name) { return *slot_value_bool(tracker.context()->entry(name)); }
  // The host marks the tiles slot as holding this frame's tiles through its state code.
  void tiles_ready(bool ready) {
    *tracker.context()->entry("tiles_out")->state_code() = ready ? tiles_ready_state : 0;
  }

  // One frame: with detections, the crop unit cuts their tiles first and they count as ready.
  unit_run_status frame(const std::vector<double>& boxes, const std::vector<double>& ids,
                        const std::vector<double>& scores) {
    if (!boxes.empty()) {
      *slot_value_doubles(crop.context()->entry("boxes")) = boxes;
      EXPECT_EQ(crop.run(), 0);
    }
    values("boxes") = boxes;
    values("detection_ids") = ids;
    values("scores") = scores;
    tiles_ready(!boxes.empty());
    return tracker.run();
  }
};

TEST(object_tracking_unit, follows_a_moving_box_across_thirty_frames) {
  tracking_chain chain;
  chain.start(R"({"detection_limits": [2, 40], "tracker_parameter": 60})");
  draw(*chain.image, 20, 30);
  ASSERT_EQ(chain.frame(box_at(20, 30), {5}, {0.9}), 0) << status_message(-3);
  EXPECT_EQ(chain.values("tracked_ids"), std::vector<double>{5});
  EXPECT_FALSE(chain.flag("detect_request"));  // a fresh detection for this frame, nothing lost
  for (int t = 1; t <= 30; ++t) {
    // Half a pixel a frame on both axes: 15 pixels in all, inside the search window.
    const int x = 20 + t / 2, y = 30 + t / 2;
    draw(*chain.image, x, y);
    ASSERT_EQ(chain.frame({}, {}, {}), 0);
    ASSERT_EQ(chain.values("tracked_ids"), std::vector<double>{5}) << t;
    const std::vector<double> expected = box_at(x, y);
    const std::vector<double>& box = chain.values("tracked_boxes");
    ASSERT_EQ(box.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], expected[k], 1e-12) << t << " " << k;
    EXPECT_EQ(chain.values("tracked_scores"), std::vector<double>{0.9});
    EXPECT_FALSE(chain.flag("detect_request")) << t;
    // One detection frame in t + 1 frames counted before this one.
    EXPECT_DOUBLE_EQ(*slot_value_double(chain.tracker.context()->entry("tracking_ratio")),
                     static_cast<double>(t) / (t + 1));
  }
  // The box leaves: the object is lost and removed, and a detection is requested.
  draw(*chain.image, -1, -1);
  ASSERT_EQ(chain.frame({}, {}, {}), 0);
  EXPECT_TRUE(chain.values("tracked_ids").empty());
  EXPECT_TRUE(chain.flag("detect_request"));
  captured_unit_log log(2);
  ASSERT_EQ(chain.tracker.instance()->teardown(*chain.tracker.context()), 0);
  ASSERT_EQ(log.lines.size(), 1u);
}

TEST(object_tracking_unit, detections_that_do_not_agree_are_refused) {
  tracking_chain chain;
  chain.start(R"({"detection_limits": [2, 40]})");
  draw(*chain.image, 20, 30);
  // Two boxes, one identifier.
  std::vector<double> boxes = box_at(20, 30);
  const std::vector<double> second = box_at(60, 60);
  boxes.insert(boxes.end(), second.begin(), second.end());
  EXPECT_EQ(chain.frame(boxes, {1}, {0.9, 0.9}), -3);
  EXPECT_EQ(status_message(-3), "detections disagree: 2 boxes, 1 ids, 2 scores, 2 and 2 detail groups");
  EXPECT_TRUE(chain.values("tracked_ids").empty());
}

TEST(object_tracking_unit, a_tiles_frame_with_fewer_tiles_than_identifiers_is_refused) {
  tracking_chain chain;
  chain.start(R"({"detection_limits": [2, 40]})");
  draw(*chain.image, 20, 30);
  ASSERT_EQ(chain.tiles->set_shape({1, side, side}), 0);
  chain.values("boxes") = {0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.4, 0.4};
  chain.values("detection_ids") = {1, 2};
  chain.values("scores") = {0.9, 0.9};
  chain.tiles_ready(true);
  EXPECT_EQ(chain.tracker.run(), -3);
  EXPECT_NE(status_message(-3).find("1 tiles for 2 detections"), std::string::npos);
  EXPECT_EQ(chain.tiles->open_mappings(), 0);
}

TEST(object_tracking_unit, missing_frames_give_minus_7) {
  unit_runner tracker;
  ASSERT_EQ(tracker.create(object_tracking_key), 0);
  ASSERT_EQ(tracker.initialise(), 0);
  ASSERT_EQ(tracker.instance()->prepare(*tracker.context()), 0);
  *slot_value_doubles(tracker.context()->entry("boxes")) = {0, 0, 1, 1};
  *slot_value_doubles(tracker.context()->entry("detection_ids")) = {1};
  *slot_value_doubles(tracker.context()->entry("scores")) = {1};
  *tracker.context()->entry("tiles_out")->state_code() = tiles_ready_state;
  EXPECT_EQ(tracker.run(), -7);
  EXPECT_EQ(status_message(-7), "a frame is gone!");
}

}  // namespace
}  // namespace inferium::units
