#pragma once
// Frames over host memory for the host image unit tests: a frame of a pixel format whose memory
// holds at least the bytes its image needs, and its bytes as an OpenCV matrix.

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"

namespace inferium::units::testing {

// Host ports size their memory by their data type, not by the pixel format: the frame of an image
// of h x w pixels is given the data type whose elements hold at least one pixel's bytes (NV12's
// 1.5 bytes per pixel: 2; three or four bytes: 4), with the shape {h, w} in pixels.
inline std::shared_ptr<unit_support::host_port> image_frame(std::int32_t code,
                                                            std::vector<std::int64_t> shape) {
  port_data_type type = port_data_u8;
  switch (code) {
    case pixel_format_nv12:
      type = port_data_u16;
      break;
    case pixel_format_rgb:
    case pixel_format_bgr:
    case pixel_format_yuv444:
    case pixel_format_rgba:
    case pixel_format_bgra:
    case pixel_format_rgbx:
    case pixel_format_float32:
    case pixel_format_int32:
      type = port_data_f32;
      break;
    case pixel_format_float16:
      type = port_data_f16;
      break;
    default:
      break;
  }
  auto frame = std::make_shared<unit_support::host_port>(type, std::move(shape));
  frame->set_pixel_format(code);
  return frame;
}

// Writes the matrix's bytes into the start of the frame's memory.
inline void write_image(unit_support::host_port& frame, const cv::Mat& image) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  const cv::Mat dense = image.isContinuous() ? image : image.clone();
  const std::size_t size = dense.total() * dense.elemSize();
  if (size <= bytes.size()) std::memcpy(bytes.data(), dense.data, size);
  frame.write_bytes(bytes.data(), bytes.size());
}

// The first rows x cols pixels of the frame's memory as a matrix of the type (a copy).
inline cv::Mat image_of(const unit_support::host_port& frame, int rows, int cols, int type) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  cv::Mat image(rows, cols, type);
  const std::size_t size = image.total() * image.elemSize();
  if (size <= bytes.size()) std::memcpy(image.data, bytes.data(), size);
  return image;
}

}  // namespace inferium::units::testing
