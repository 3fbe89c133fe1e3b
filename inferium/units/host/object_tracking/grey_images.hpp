#pragma once
// Grey images of frames: the 8-bit one-channel image that the tracking and crop units work on, made
// from a frame's matrix by its pixel-format code, and the sub-image of a region.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace inferium::units {

// The matrix type a frame of this code is read as for a grey image; -1 for a code without one.
// Grey (0) and NV12 (3, whose first rows are the luma plane) are one channel; RGB and BGR (4, 5)
// three; RGBA and BGRA (7, 8) four.
int grey_source_type(std::int32_t code);

// The grey image of a matrix of grey_source_type(code) with at least height rows: the first height
// rows for grey and NV12, else the colour conversion to grey (a new matrix). False for a code
// without a grey image.
bool grey_from_image(const cv::Mat& image, std::int32_t code, int height, cv::Mat& grey);

// The region {x, y, width, height}, each rounded to the nearest integer (ties to even), as a
// rectangle; false when it does not lie inside an image of that size (or holds no number).
bool region_rectangle(const std::vector<double>& region, int columns, int rows, cv::Rect& rectangle);

// The outcome of frame_to_grey_region: code 0, -6 for a pixel format without a grey image, -9 for a
// region outside the image or memory too small for the frame; message says which.
struct grey_region_outcome {
  std::int32_t code = 0;
  std::string message;
};

// The grey image of a frame (code, shape {height, width, ...}, mapped memory of byte_size bytes),
// cut to the region when the region is not empty. The result may share the frame's memory.
grey_region_outcome frame_to_grey_region(cv::Mat& out, std::int32_t code,
                                         const std::vector<std::int64_t>& shape,
                                         const std::vector<double>& region, void* data,
                                         std::size_t byte_size);

}  // namespace inferium::units
