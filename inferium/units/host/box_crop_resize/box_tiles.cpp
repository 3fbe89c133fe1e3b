#include "inferium/units/host/box_crop_resize/box_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace inferium::units {

namespace {

// max(0, min(value, limit)); a NaN becomes 0.
double clamp_to(double value, double limit) {
  const double low = std::min(value, limit);
  return low > 0.0 ? low : 0.0;
}

}  // namespace

bool crop_box_to_tile(const cv::Mat& image, cv::Mat& tile, double x, double y, double w, double h) {
  const double columns = image.cols;
  const double rows = image.rows;
  x = clamp_to(x, columns);
  y = clamp_to(y, rows);
  w = clamp_to(clamp_to(w, columns), columns - x);
  h = clamp_to(clamp_to(h, rows), rows - y);
  if (w <= empty_box_tolerance || h <= empty_box_tolerance) return false;
  // Rounded separately, x and w can together pass the edge by one pixel (both ending in .5):
  // the rectangle is kept inside the image.
  const cv::Rect rounded(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)),
                         static_cast<int>(std::nearbyint(w)), static_cast<int>(std::nearbyint(h)));
  const cv::Rect inside = rounded & cv::Rect(0, 0, image.cols, image.rows);
  if (inside.width <= 0 || inside.height <= 0) return false;
  cv::resize(image(inside), tile, tile.size(), 0, 0, cv::INTER_NEAREST);
  return true;
}

}  // namespace inferium::units
