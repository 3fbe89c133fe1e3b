#include "inferium/units/host/gamma_correction/gamma_correction_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <string>

#include "host_frame_test_support.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::frame_matrix;
using testing::random_frame;
using testing::same_matrix;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

// The table worked out independently: floor(255 (i / 255)^g), in long double.
cv::Mat reference_table(double g) {
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    table.at<std::uint8_t>(0, i) =
        static_cast<std::uint8_t>(std::floor(255.0L * std::pow(static_cast<long double>(i) / 255.0L, g)));
  }
  return table;
}

struct gamma_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{});

  unit_run_status start(const std::string& settings, std::shared_ptr<host_port> frame) {
    input = std::move(frame);
    EXPECT_EQ(runner.create(gamma_correction_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    EXPECT_EQ(runner.bind_port("in_frame", input), 0);
    EXPECT_EQ(runner.bind_port("out_frame", output), 0);
    return runner.initialise();
  }
};

TEST(gamma_correction_unit, maps_every_channel_through_the_curve_like_opencv_lut) {
  struct frame_case {
    std::int32_t code;
    int channels;
  };
  for (frame_case c :
       {frame_case{0, 1}, frame_case{4, 3}, frame_case{6, 3}, frame_case{8, 4}, frame_case{11, 4}}) {
    gamma_setup s;
    std::vector<std::int64_t> shape{6, 10};
    if (c.channels > 1) shape.push_back(c.channels);
    ASSERT_EQ(s.start(R"({"gamma": 2.2})", random_frame(c.code, shape, c.code)), 0);
    ASSERT_EQ(s.runner.run(), 0) << status_message(-9);
    const int type = CV_8UC(c.channels);
    cv::Mat expected;
    cv::LUT(frame_matrix(*s.input, 6, 10, type), reference_table(2.2), expected);
    EXPECT_TRUE(same_matrix(frame_matrix(*s.output, 6, 10, type), expected)) << c.code;
    EXPECT_EQ(s.output->pixel_format(), c.code);
    EXPECT_EQ(s.output->shape(), shape);
    EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
  }
}

TEST(gamma_correction_unit, exponent_one_is_the_identity) {
  gamma_setup s;
  ASSERT_EQ(s.start(R"({"gamma": 1})", random_frame(0, {4, 64}, 1)), 0);
  ASSERT_EQ(s.runner.run(), 0);
  const cv::Mat in = frame_matrix(*s.input, 4, 64, CV_8UC1);
  const cv::Mat out = frame_matrix(*s.output, 4, 64, CV_8UC1);
  // Up to the truncation of 255 x (i / 255), which can fall just below i.
  EXPECT_LE(cv::norm(in, out, cv::NORM_INF), 1.0);
}

TEST(gamma_correction_unit, refuses_exponents_formats_and_frames_it_cannot_use) {
  for (const char* settings : {R"({"gamma": 0})", R"({"gamma": -1.5})"}) {
    gamma_setup s;
    EXPECT_EQ(s.start(settings, random_frame(0, {2, 2}, 1)), -9) << settings;
    EXPECT_EQ(status_message(-9), "gamma must be >0");
  }
  // NV12 and float frames have no 8-bit samples of one table.
  for (std::int32_t code : {3, 17}) {
    gamma_setup s;
    ASSERT_EQ(s.start(R"({"gamma": 2})", random_frame(code, {4, 4}, 2, port_data_f32)), 0);
    EXPECT_EQ(s.runner.run(), -9);
    EXPECT_NE(status_message(-9).find(code == 3 ? "NV12" : "FLOAT32"), std::string::npos)
        << status_message(-9);
    EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
  }
  // An RGB frame whose memory holds one byte per pixel: refused before any sample is read.
  gamma_setup small;
  ASSERT_EQ(small.start(R"({"gamma": 2})", random_frame(4, {4, 4}, 3)), 0);
  EXPECT_EQ(small.runner.run(), -9);
  EXPECT_EQ(small.input->open_mappings() + small.output->open_mappings(), 0);
  // A missing input frame.
  gamma_setup missing;
  ASSERT_EQ(missing.runner.create(gamma_correction_key), 0);
  ASSERT_EQ(missing.runner.initialise(), 0);
  EXPECT_EQ(missing.runner.run(), -9);
}

TEST(gamma_correction_unit, bypass_forwards_the_input_frame_untouched) {
  gamma_setup s;
  ASSERT_EQ(s.start(R"({"gamma": 2, "skip": true})", random_frame(3, {4, 4}, 4)), 0);
  const std::vector<std::uint8_t> before = s.input->bytes();
  ASSERT_EQ(s.runner.run(), 0);
  EXPECT_EQ(slot_value_object(s.runner.context()->entry("out_frame")).lock(), s.input);
  EXPECT_EQ(s.input->bytes(), before);
}

}  // namespace
}  // namespace inferium::units
