#pragma once
// Frames over host memory for the host image unit tests: made with a pixel format, a shape and
// random contents, and read back as OpenCV matrices.

#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"

namespace inferium::units::testing {

inline std::shared_ptr<unit_support::host_port> make_frame(std::int32_t code, std::vector<std::int64_t> shape,
                                                           port_data_type type = port_data_u8) {
  auto frame = std::make_shared<unit_support::host_port>(type, std::move(shape));
  frame->set_pixel_format(code);
  return frame;
}

// Fills the frame with random bytes (a fixed seed per call site).
inline void fill_random(unit_support::host_port& frame, int seed) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  cv::Mat view(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(view, cv::RNG::UNIFORM, 0, 256);
  frame.write_bytes(bytes.data(), bytes.size());
}

inline std::shared_ptr<unit_support::host_port> random_frame(std::int32_t code,
                                                             std::vector<std::int64_t> shape, int seed,
                                                             port_data_type type = port_data_u8) {
  auto frame = make_frame(code, std::move(shape), type);
  fill_random(*frame, seed);
  return frame;
}

// The first rows x columns elements of the frame's bytes as a matrix of the type (a copy).
inline cv::Mat frame_matrix(const unit_support::host_port& frame, int rows, int columns, int type) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  cv::Mat out(rows, columns, type);
  const std::size_t size = out.total() * out.elemSize();
  if (bytes.size() >= size) std::memcpy(out.data, bytes.data(), size);
  return out;
}

inline bool same_matrix(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  return cv::countNonZero(difference.reshape(1)) == 0;
}

}  // namespace inferium::units::testing
