#include "inferium/units/host/object_tracking/grey_images.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace inferium::units {

int grey_source_type(std::int32_t code) {
  switch (code) {
    case 0:
    case 3:
      return CV_8UC1;
    case 4:
    case 5:
      return CV_8UC3;
    case 7:
    case 8:
      return CV_8UC4;
    default:
      return -1;
  }
}

bool grey_from_image(const cv::Mat& image, std::int32_t code, int height, cv::Mat& grey) {
  switch (code) {
    case 0:
    case 3:
      grey = image.rowRange(0, std::min(height, image.rows));
      return true;
    case 4:
      cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
      return true;
    case 5:
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
      return true;
    case 7:
      cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
      return true;
    case 8:
      cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
      return true;
    default:
      return false;
  }
}

bool region_rectangle(const std::vector<double>& region, int columns, int rows, cv::Rect& rectangle) {
  if (region.size() < 4) return false;
  double rounded[4];
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(region[i]) || std::fabs(region[i]) > 1e9) return false;
    rounded[i] = std::nearbyint(region[i]);
  }
  if (rounded[0] < 0 || rounded[1] < 0 || rounded[2] < 0 || rounded[3] < 0) return false;
  if (rounded[0] + rounded[2] > columns || rounded[1] + rounded[3] > rows) return false;
  rectangle = cv::Rect(static_cast<int>(rounded[0]), static_cast<int>(rounded[1]),
                       static_cast<int>(rounded[2]), static_cast<int>(rounded[3]));
  return true;
}

grey_region_outcome frame_to_grey_region(cv::Mat& out, std::int32_t code,
                                         const std::vector<std::int64_t>& shape,
                                         const std::vector<double>& region, void* data,
                                         std::size_t byte_size) {
  out = cv::Mat();
  const int type = grey_source_type(code);
  if (type < 0) return {-6, "the pixel format has no grey image"};
  if (shape.size() < 2) return {-9, "the frame has fewer than two extents"};
  const int rows = static_cast<int>(static_cast<std::uint16_t>(shape[0]));
  const int columns = static_cast<int>(static_cast<std::uint16_t>(shape[1]));
  const std::size_t needed = static_cast<std::size_t>(rows) * columns * CV_ELEM_SIZE(type);
  if (data == nullptr || byte_size < needed) return {-9, "the frame's memory is smaller than its shape"};
  const cv::Mat image(rows, columns, type, data);
  cv::Mat grey;
  grey_from_image(image, code, rows, grey);
  if (!region.empty()) {
    cv::Rect rectangle;
    if (!region_rectangle(region, grey.cols, grey.rows, rectangle))
      return {-9, "the region lies outside the image"};
    grey = grey(rectangle);
  }
  out = grey;
  return {};
}

}  // namespace inferium::units
