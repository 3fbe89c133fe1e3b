// The patch tracker: normalised cross-correlation of the object's template over the search window.
//
// The template is the creation tile scaled to the object's size in image pixels (16 / scale on each
// axis). Each update searches the window's pixels for the best match; a best correlation below the
// tracker's threshold, a window smaller than the template or a degenerate template loses the object
// for good. Offsets are measured from the position found by the first update, which is made on the
// frame the tile was cut from.

#include <cmath>
#include <cstdint>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "inferium/units/host/object_tracking/patch_tracker_api.h"

struct inferium_patch_tracker {
  cv::Mat template_image;  // 8-bit grey, object size in image pixels
  double threshold = 0.5;
  bool adaptive = false;
  bool lost = false;
  bool has_reference = false;
  double reference_x = 0.0;
  double reference_y = 0.0;
};

namespace {

constexpr double tile_reference_side = 16.0;
constexpr int smallest_template_side = 3;
// Objects larger than this many pixels on a side are tracked as such (a guard against absurd
// scales, not a limit a real detection reaches).
constexpr double largest_template_side = 8192.0;

// The template side in image pixels for one scale; 0 when the scale gives no usable side.
int template_side(double scale) {
  if (!std::isfinite(scale) || scale <= 0.0) return 0;
  const double side = std::round(tile_reference_side / scale);
  if (!(side >= smallest_template_side) || side > largest_template_side) return 0;
  return static_cast<int>(side);
}

void clear_result(double result[6]) {
  for (int i = 0; i < 6; ++i) result[i] = 0.0;
}

int32_t lose(inferium_patch_tracker* tracker, double result[6]) {
  tracker->lost = true;
  clear_result(result);
  return 1;
}

}  // namespace

extern "C" {

inferium_patch_tracker* inferium_patch_tracker_create(const uint8_t* tile, int32_t tile_side,
                                                      int64_t tile_row_step, double scale_x, double scale_y,
                                                      int32_t parameter, int32_t mode) {
  if (tile == nullptr || tile_side < 1) return nullptr;
  if (tile_row_step == 0) tile_row_step = tile_side;
  if (tile_row_step < tile_side) return nullptr;
  try {
    auto* tracker = new (std::nothrow) inferium_patch_tracker();
    if (tracker == nullptr) return nullptr;
    tracker->threshold = parameter >= 1 && parameter <= 100 ? parameter / 100.0 : 0.5;
    tracker->adaptive = mode == 1;
    const int width = template_side(scale_x);
    const int height = template_side(scale_y);
    if (width == 0 || height == 0) {
      tracker->lost = true;
      return tracker;
    }
    const cv::Mat source(tile_side, tile_side, CV_8UC1, const_cast<uint8_t*>(tile),
                         static_cast<std::size_t>(tile_row_step));
    const int interpolation = width < tile_side || height < tile_side ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(source, tracker->template_image, cv::Size(width, height), 0, 0, interpolation);
    return tracker;
  } catch (...) {
    return nullptr;
  }
}

int32_t inferium_patch_tracker_update(inferium_patch_tracker* tracker, const uint8_t* image, int32_t width,
                                      int32_t height, int64_t row_step, const double window[4],
                                      double result[6]) {
  if (tracker == nullptr || window == nullptr || result == nullptr) return -1;
  if (image == nullptr || width < 1 || height < 1) {
    clear_result(result);
    return -1;
  }
  if (row_step == 0) row_step = width;
  if (row_step < width) {
    clear_result(result);
    return -1;
  }
  if (tracker->lost) return lose(tracker, result);
  try {
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(window[i])) return lose(tracker, result);
    }
    // The window in pixels, clipped to the image.
    const double left = std::floor(window[0] * width);
    const double top = std::floor(window[1] * height);
    const double right = std::ceil((window[0] + window[2]) * width);
    const double bottom = std::ceil((window[1] + window[3]) * height);
    const int x0 = static_cast<int>(std::max(0.0, std::min<double>(left, width)));
    const int y0 = static_cast<int>(std::max(0.0, std::min<double>(top, height)));
    const int x1 = static_cast<int>(std::max(0.0, std::min<double>(right, width)));
    const int y1 = static_cast<int>(std::max(0.0, std::min<double>(bottom, height)));
    const cv::Mat& templ = tracker->template_image;
    if (x1 - x0 < templ.cols || y1 - y0 < templ.rows) return lose(tracker, result);

    const cv::Mat full(height, width, CV_8UC1, const_cast<uint8_t*>(image),
                       static_cast<std::size_t>(row_step));
    const cv::Mat search = full(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    cv::Mat scores;
    cv::matchTemplate(search, templ, scores, cv::TM_CCOEFF_NORMED);
    double best = 0.0;
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
    if (!std::isfinite(best) || best < tracker->threshold) return lose(tracker, result);

    const int found_x = x0 + at.x;
    const int found_y = y0 + at.y;
    const double x = static_cast<double>(found_x) / width;
    const double y = static_cast<double>(found_y) / height;
    if (!tracker->has_reference) {
      tracker->has_reference = true;
      tracker->reference_x = x;
      tracker->reference_y = y;
    }
    result[0] = x - tracker->reference_x;
    result[1] = y - tracker->reference_y;
    result[2] = x;
    result[3] = y;
    result[4] = static_cast<double>(templ.cols) / width;
    result[5] = static_cast<double>(templ.rows) / height;
    if (tracker->adaptive) {
      tracker->template_image = full(cv::Rect(found_x, found_y, templ.cols, templ.rows)).clone();
    }
    return 0;
  } catch (...) {
    return lose(tracker, result);
  }
}

int32_t inferium_patch_tracker_lost(const inferium_patch_tracker* tracker) {
  return tracker == nullptr || tracker->lost ? 1 : 0;
}

void inferium_patch_tracker_destroy(inferium_patch_tracker* tracker) { delete tracker; }

}  // extern "C"
