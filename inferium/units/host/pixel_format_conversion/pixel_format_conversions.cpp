#include "inferium/units/host/pixel_format_conversion/pixel_format_conversions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace inferium::units {

namespace {

constexpr int copy_cell = -1;
constexpr int luma_cell = -2;
constexpr int none = -3;
constexpr int nv12_flag = 1000;  // added to a planar 4:2:0 code: then re-interleaved

// Rows: input grey, NV12, RGB, BGR, YUV, RGBA, BGRA. Columns: output in the same order.
constexpr std::array<std::array<int, 7>, 7> conversion_table{{
    {copy_cell, luma_cell, 8, 8, none, 9, 9},
    {106, copy_cell, 90, 91, none, 94, 95},
    {7, 127 + nv12_flag, copy_cell, 4, 83, 0, 2},
    {6, 128 + nv12_flag, 4, copy_cell, 82, 2, 0},
    {none, none, 85, 84, copy_cell, none, none},
    {11, 129 + nv12_flag, 1, 3, none, copy_cell, 5},
    {10, 130 + nv12_flag, 3, 1, none, 5, copy_cell},
}};

}  // namespace

int conversion_table_index(std::int32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 3:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    case 7:
      return 5;
    case 8:
      return 6;
    default:
      return -1;
  }
}

pixel_conversion conversion_for_pair(std::int32_t input_code, std::int32_t output_code) {
  const int row = conversion_table_index(input_code);
  const int column = conversion_table_index(output_code == 17 ? 0 : output_code);
  if (row < 0 || column < 0) return {};
  const int cell = conversion_table[row][column];
  if (cell == copy_cell) return {conversion_kind::copy, -1};
  if (cell == luma_cell) return {conversion_kind::luma_only, -1};
  if (cell == none) return {};
  if (cell >= nv12_flag) return {conversion_kind::colour_then_nv12, cell - nv12_flag};
  return {conversion_kind::colour, cell};
}

void convert_i420_to_nv12_in_place(cv::Mat& image) {
  const int h = 2 * (image.rows / 3);
  const int w = image.cols;
  // The planes follow each other byte by byte: U of (h / 2) x (w / 2) bytes at h x w, V after it.
  if (h <= 0 || w < 2 || h % 2 != 0 || w % 2 != 0 || !image.isContinuous() || image.type() != CV_8UC1) return;
  std::uint8_t* luma_end = image.data + static_cast<std::size_t>(h) * w;
  const std::size_t plane = static_cast<std::size_t>(h / 2) * (w / 2);
  const cv::Mat u = cv::Mat(h / 2, w / 2, CV_8UC1, luma_end).clone();
  const cv::Mat v = cv::Mat(h / 2, w / 2, CV_8UC1, luma_end + plane).clone();
  cv::Mat chroma(h / 2, w / 2, CV_8UC2, luma_end);
  cv::insertChannel(u, chroma, 0);
  cv::insertChannel(v, chroma, 1);
}

}  // namespace inferium::units
