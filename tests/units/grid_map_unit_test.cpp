// The grid-map GPU unit through the runner on host frames: its output compared with cv::remap over
// the same map, the constant grid, and the checks of its frames and grid.

#include "inferium/units/gpu/grid_map_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "inferium/units/gpu/colour_conversion_units.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// The pixel format stays 17 whatever element type is asked for, so a port made with type 0 differs
// from the others in its element type alone. The shape may be empty, for a frame whose extents the
// unit has to set.
std::shared_ptr<host_port> float_port(std::vector<std::int64_t> shape, std::int32_t type = 17) {
  auto port = std::make_shared<host_port>(port_data_type{type}, std::move(shape));
  port->set_pixel_format(17);
  return port;
}

// One runner with its four ports bound and a smooth wave between 40 and 160 as input. The output
// and grid frames start without extents, so the shapes the tests read later come from the unit.
// The lens frame gets the four extents the unit accepts, and a test that wants a refusal reshapes
// it before initialise.
struct grid_map_setup {
  unit_runner runner;
  cv::Mat input;
  std::shared_ptr<host_port> in, out, lens, grid;
  grid_map_setup(int h, int w, const std::string& settings, std::int32_t grid_type = 17) {
    EXPECT_EQ(runner.create(grid_map_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    input.create(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        input.at<float>(y, x) = 100.0f + 60.0f * std::sin(x * 0.13f) * std::cos(y * 0.11f);
    }
    in = float_port({h, w});
    // A matrix made by create is one continuous block, so a single copy of total() four-byte
    // floats takes in every row.
    EXPECT_EQ(in->write_bytes(input.ptr(), input.total() * 4), 0);
    out = std::make_shared<host_port>(port_data_type{17}, std::vector<std::int64_t>{});
    lens = float_port({1, 1, 2, 2});
    grid = float_port({}, grid_type);
    EXPECT_EQ(runner.bind_port(input_frame_slot, in), 0);
    EXPECT_EQ(runner.bind_port(output_frame_slot, out), 0);
    EXPECT_EQ(runner.bind_port(grid_four_extent_slot, lens), 0);
    EXPECT_EQ(runner.bind_port(grid_frame_slot, grid), 0);
  }
  // The matrix built here only borrows the local byte vector, so the clone is what keeps the
  // pixels alive after the return.
  cv::Mat output() {
    std::vector<std::uint8_t> bytes = out->bytes();
    return cv::Mat(input.rows, input.cols, CV_32F, bytes.data()).clone();
  }
};

// cv::remap over the map worked out here: the grid interpolated bilinearly (edges clamped) at the
// pixel's normalised position, the offset from the centre scaled by 1 + strength g.
cv::Mat remapped_by_opencv(const cv::Mat& input, const cv::Mat& grid, double strength) {
  const int h = input.rows, w = input.cols, gh = grid.rows, gw = grid.cols;
  auto grid_at = [&](double u, double v) {
    // Grid values sit at cell centres, hence the half. With 60 columns and a frame 120 wide, pixel
    // 0 has u = 1/240 and gx = -0.25; floor gives column -1 with a = 0.75, and the clamp turns
    // that column into 0. A plain cast to int would give 0 and a negative weight.
    const double gx = u * gw - 0.5, gy = v * gh - 0.5;
    const double fx = std::floor(gx), fy = std::floor(gy), a = gx - fx, b = gy - fy;
    auto g = [&](double x, double y) {
      return double(grid.at<float>(std::clamp(int(y), 0, gh - 1), std::clamp(int(x), 0, gw - 1)));
    };
    return (1 - a) * (1 - b) * g(fx, fy) + a * (1 - b) * g(fx + 1, fy) + (1 - a) * b * g(fx, fy + 1) +
           a * b * g(fx + 1, fy + 1);
  };
  cv::Mat map_x(h, w, CV_32F), map_y(h, w, CV_32F), out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The grid is sampled at the output pixel's own position, and the resulting m scales both
      // axes.
      const double u = (x + 0.5) / w, v = (y + 0.5) / h, m = 1 + strength * grid_at(u, v);
      // With m = 1 this gives back x itself. With grid 0.5 and strength 0.4, m is 1.2, and pixel 0
      // of a 30-wide frame reads from (0.5 - 0.4833 * 1.2) * 30 - 0.5 = -2.9, left of the frame.
      map_x.at<float>(y, x) = float((0.5 + (u - 0.5) * m) * w - 0.5);
      map_y.at<float>(y, x) = float((0.5 + (v - 0.5) * m) * h - 0.5);
    }
  }
  // Positions outside the frame take the nearest edge pixel; the default border would blend in
  // zeros and break the comparison along the edges.
  cv::remap(input, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

std::string grid_settings(const cv::Mat& grid, double strength) {
  std::ostringstream text;
  // Nine significant digits bring a 32-bit float back exactly, so the unit and the reference work
  // from the same grid.
  text.precision(9);
  text << R"({"grid_scaling": )" << strength << R"(, "grid_gain_value": [)";
  // Values go out row by row: in a 60-column grid, value 60 is row 1, column 0.
  for (int i = 0; i < grid.rows * grid.cols; ++i)
    text << (i ? ", " : "") << grid.at<float>(i / grid.cols, i % grid.cols);
  text << "]}";
  return text.str();
}

TEST(grid_map_unit, remaps_like_cv_remap_over_the_same_map) {
  cv::Mat grid(40, 60, CV_32F);
  cv::RNG rng(5);
  rng.fill(grid, cv::RNG::UNIFORM, 0.0, 1.0);
  // Frame and grid differ in both extents and neither is square, so swapped rows and columns would
  // show.
  grid_map_setup setup(36, 52, grid_settings(grid, 0.3));
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.out->shape(), (std::vector<std::int64_t>{36, 52}));
  // cv::remap interpolates at 1/32 of a pixel; the frame changes by at most about 8 a pixel.
  EXPECT_LE(cv::norm(setup.output(), remapped_by_opencv(setup.input, grid, 0.3), cv::NORM_INF), 0.3);
  EXPECT_EQ(setup.grid->shape(), (std::vector<std::int64_t>{40, 60}));
}

TEST(grid_map_unit, a_constant_grid_is_written_once_and_the_values_slot_is_not_read) {
  grid_map_setup setup(20, 30, R"({"grid_is_uniform": true, "grid_uniform_gain": 0.5, "grid_scaling": 0.4})");
  ASSERT_EQ(setup.runner.initialise(), 0);
  // Read before the first run, so the constant must already have been written by initialise.
  const std::vector<std::uint8_t> bytes = setup.grid->bytes();
  ASSERT_EQ(bytes.size(), grid_bytes);
  for (std::size_t i = 0; i < grid_values; ++i)
    ASSERT_EQ(reinterpret_cast<const float*>(bytes.data())[i], 0.5f);
  ASSERT_EQ(setup.runner.run(), 0);
  const cv::Mat constant(40, 60, CV_32F, cv::Scalar(0.5));
  EXPECT_LE(cv::norm(setup.output(), remapped_by_opencv(setup.input, constant, 0.4), cv::NORM_INF), 0.3);
}

TEST(grid_map_unit, refuses_wrong_counts_extents_and_a_grid_smaller_than_its_values) {
  {
    // 2399 values fail before the frames' shapes are looked at.
    grid_map_setup setup(8, 8, R"({"grid_gain_value": [1, 2, 3]})");
    // This lens shape is refused too, so the 2400 in the message shows that the count is checked
    // first.
    setup.lens->set_shape({1, 2, 2});
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_NE(testing::status_message(-9).find("2400"), std::string::npos);
  }
  {
    grid_map_setup setup(8, 8, R"({"grid_is_uniform": true})");
    // A uniform grid has no list to count, so the same three-extent lens now reaches the check of
    // extents.
    setup.lens->set_shape({1, 2, 2});
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_NE(testing::status_message(-9).find("extents"), std::string::npos);
  }
  {
    // A grid frame of one-byte elements holds 2400 bytes, not the 9600 the values need: refused,
    // nothing written past its memory.
    cv::Mat grid(40, 60, CV_32F, cv::Scalar(0.1));
    // The value count and the lens are valid here, which leaves the grid frame's size as the
    // reason for the refusal.
    grid_map_setup setup(8, 8, grid_settings(grid, 0.1), 0);
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_NE(testing::status_message(-9).find("fewer than 2400 floats"), std::string::npos);
  }
}

}  // namespace
}  // namespace inferium::units
