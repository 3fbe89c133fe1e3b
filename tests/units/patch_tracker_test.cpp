#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "inferium/units/host/object_tracking/patch_tracker_api.h"

namespace {

// A grey frame with a mid-grey background and a textured square at (x, y).
cv::Mat frame_with_box(int width, int height, int x, int y, int side) {
  cv::Mat frame(height, width, CV_8UC1, cv::Scalar(128));
  cv::Mat texture(side, side, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  texture.copyTo(frame(cv::Rect(x, y, side, side)));
  return frame;
}

struct tracker_deleter {
  void operator()(inferium_patch_tracker* t) const { inferium_patch_tracker_destroy(t); }
};
using tracker_ptr = std::unique_ptr<inferium_patch_tracker, tracker_deleter>;

// The tracker made as the unit makes it: the box cut from the frame into a 16 x 16 tile, the
// scales 16 / (box side in pixels).
tracker_ptr tracker_for(const cv::Mat& frame, cv::Rect box, int mode) {
  cv::Mat tile;
  cv::resize(frame(box), tile, cv::Size(16, 16), 0, 0, cv::INTER_NEAREST);
  return tracker_ptr(inferium_patch_tracker_create(tile.data, 16, static_cast<int64_t>(tile.step),
                                                   16.0 / box.width, 16.0 / box.height, 60, mode));
}

// The window the unit searches: the box widened by one box size on every side.
std::array<double, 4> window_around(double x, double y, double w, double h) {
  return {x - w, y - h, 3 * w, 3 * h};
}

TEST(patch_tracker, follows_a_moving_box_across_thirty_frames) {
  const int width = 160, height = 120, side = 16;
  for (int mode : {0, 1}) {
    const cv::Mat first = frame_with_box(width, height, 20, 30, side);
    tracker_ptr tracker = tracker_for(first, cv::Rect(20, 30, side, side), mode);
    ASSERT_NE(tracker, nullptr);
    double x = 20.0 / width, y = 30.0 / height;
    const double w = static_cast<double>(side) / width, h = static_cast<double>(side) / height;
    for (int t = 0; t < 30; ++t) {
      const int bx = 20 + 3 * t, by = 30 + 2 * t;
      const cv::Mat frame = frame_with_box(width, height, bx, by, side);
      const std::array<double, 4> window = window_around(x, y, w, h);
      double result[6];
      ASSERT_EQ(
          inferium_patch_tracker_update(tracker.get(), frame.data, width, height, 0, window.data(), result),
          0)
          << "mode " << mode << " frame " << t;
      EXPECT_DOUBLE_EQ(result[2], static_cast<double>(bx) / width) << t;
      EXPECT_DOUBLE_EQ(result[3], static_cast<double>(by) / height) << t;
      EXPECT_DOUBLE_EQ(result[4], w);
      EXPECT_DOUBLE_EQ(result[5], h);
      // Offsets count from the first frame's position.
      EXPECT_NEAR(result[0], 3.0 * t / width, 1e-12) << t;
      EXPECT_NEAR(result[1], 2.0 * t / height, 1e-12) << t;
      x = result[2];
      y = result[3];
    }
    EXPECT_EQ(inferium_patch_tracker_lost(tracker.get()), 0);
  }
}

TEST(patch_tracker, reads_a_cropped_region_through_its_row_step) {
  // The box sits in a region of a larger frame; the tracker is given the region's first pixel, its
  // size and the full frame's row step, as after a region crop.
  const cv::Mat full = frame_with_box(200, 150, 70, 60, 16);
  const cv::Rect region(40, 30, 100, 80);
  const cv::Mat crop = full(region);
  tracker_ptr tracker = tracker_for(crop, cv::Rect(30, 30, 16, 16), 0);
  ASSERT_NE(tracker, nullptr);
  const std::array<double, 4> window = window_around(0.3, 0.375, 0.16, 0.2);
  double result[6];
  ASSERT_EQ(inferium_patch_tracker_update(tracker.get(), crop.data, crop.cols, crop.rows,
                                          static_cast<int64_t>(crop.step), window.data(), result),
            0);
  EXPECT_DOUBLE_EQ(result[2], 30.0 / 100);
  EXPECT_DOUBLE_EQ(result[3], 30.0 / 80);
}

TEST(patch_tracker, loses_an_object_that_leaves_the_window_and_stays_lost) {
  const cv::Mat first = frame_with_box(160, 120, 20, 30, 16);
  tracker_ptr tracker = tracker_for(first, cv::Rect(20, 30, 16, 16), 0);
  const cv::Mat empty(120, 160, CV_8UC1, cv::Scalar(128));
  const std::array<double, 4> window = window_around(20.0 / 160, 30.0 / 120, 0.1, 16.0 / 120);
  double result[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(inferium_patch_tracker_update(tracker.get(), empty.data, 160, 120, 0, window.data(), result), 1);
  EXPECT_EQ(inferium_patch_tracker_lost(tracker.get()), 1);
  for (double v : result) EXPECT_EQ(v, 0.0);
  // The object comes back, but a lost tracker stays lost.
  EXPECT_EQ(inferium_patch_tracker_update(tracker.get(), first.data, 160, 120, 0, window.data(), result), 1);
}

TEST(patch_tracker, refuses_missing_or_inconsistent_arguments) {
  const cv::Mat first = frame_with_box(64, 64, 10, 10, 16);
  EXPECT_EQ(inferium_patch_tracker_create(nullptr, 16, 0, 1.0, 1.0, 50, 0), nullptr);
  EXPECT_EQ(inferium_patch_tracker_create(first.data, 0, 0, 1.0, 1.0, 50, 0), nullptr);
  EXPECT_EQ(inferium_patch_tracker_create(first.data, 16, 8, 1.0, 1.0, 50, 0), nullptr);
  tracker_ptr tracker = tracker_for(first, cv::Rect(10, 10, 16, 16), 0);
  const std::array<double, 4> window{0.0, 0.0, 1.0, 1.0};
  double result[6];
  EXPECT_LT(inferium_patch_tracker_update(nullptr, first.data, 64, 64, 0, window.data(), result), 0);
  EXPECT_LT(inferium_patch_tracker_update(tracker.get(), nullptr, 64, 64, 0, window.data(), result), 0);
  EXPECT_LT(inferium_patch_tracker_update(tracker.get(), first.data, 64, 64, 32, window.data(), result), 0);
  // A scale that gives no usable template (zero, infinite) makes a tracker that is lost at once.
  tracker_ptr degenerate(inferium_patch_tracker_create(first.data, 16, 64, 0.0, 1.0, 50, 0));
  ASSERT_NE(degenerate, nullptr);
  EXPECT_EQ(inferium_patch_tracker_lost(degenerate.get()), 1);
  // A window of NaNs or far outside the image loses the object instead of reading outside.
  const std::array<double, 4> outside{5.0, 5.0, 1.0, 1.0};
  EXPECT_EQ(inferium_patch_tracker_update(tracker.get(), first.data, 64, 64, 0, outside.data(), result), 1);
}

}  // namespace
