#include "inferium/units/host/frame_rotation/frame_rotation_unit.hpp"

#include <gtest/gtest.h>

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

struct rotation_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{});

  void start(std::shared_ptr<host_port> frame) {
    input = std::move(frame);
    ASSERT_EQ(runner.create(frame_rotation_key), 0);
    ASSERT_EQ(runner.bind_port("in_frame", input), 0);
    ASSERT_EQ(runner.bind_port("out_frame", output), 0);
    ASSERT_EQ(runner.initialise(), 0);
  }
  unit_run_status run_at(double angle) {
    EXPECT_EQ(runner.bind_settings("{\"rotation\": " + std::to_string(angle) + "}"), 0);
    return runner.run();
  }
  double turns() { return *slot_value_double(runner.context()->entry("quarter_turn")); }
  bool rotated() { return *slot_value_bool(runner.context()->entry("is_rotated")); }
  std::shared_ptr<unit_frame> shown() {
    return slot_value_object(runner.context()->entry("out_frame")).lock();
  }
};

TEST(frame_rotation_unit, rotates_like_opencv_by_the_angle_range) {
  struct angle_case {
    double angle;
    int code;  // -1: passed through
  };
  const std::vector<angle_case> cases{{90, cv::ROTATE_90_CLOCKWISE},
                                      {135, cv::ROTATE_90_CLOCKWISE},
                                      {180, cv::ROTATE_180},
                                      {300, cv::ROTATE_90_COUNTERCLOCKWISE},
                                      {45, -1},
                                      {0, -1}};
  struct format_case {
    std::int32_t code;
    std::vector<std::int64_t> shape;
    int type;
    port_data_type data;
  };
  const std::vector<format_case> formats{{0, {8, 8}, CV_8UC1, port_data_u8},
                                         {5, {8, 8, 3}, CV_8UC3, port_data_u8},
                                         {7, {8, 8, 4}, CV_8UC4, port_data_u8},
                                         {17, {8, 8}, CV_32FC1, port_data_f32}};
  for (const format_case& f : formats) {
    for (const angle_case& c : cases) {
      rotation_setup s;
      // The host's output frame holds elements of the input's type (the unit sets format and shape).
      s.output = std::make_shared<host_port>(f.data, std::vector<std::int64_t>{});
      s.start(random_frame(f.code, f.shape, f.code, f.data));
      ASSERT_EQ(s.run_at(c.angle), 0) << status_message(-9);
      if (c.code < 0) {
        EXPECT_EQ(s.shown(), s.input);
        EXPECT_EQ(s.turns(), 0.0);
        EXPECT_FALSE(s.rotated());
        continue;
      }
      cv::Mat expected;
      cv::rotate(frame_matrix(*s.input, 8, 8, f.type), expected, c.code);
      EXPECT_EQ(s.shown(), s.output);
      EXPECT_TRUE(same_matrix(frame_matrix(*s.output, 8, 8, f.type), expected)) << f.code << " " << c.angle;
      EXPECT_EQ(s.turns(), c.code == cv::ROTATE_90_CLOCKWISE ? 1.0 : c.code == cv::ROTATE_180 ? 2.0 : 3.0);
      EXPECT_TRUE(s.rotated());
      EXPECT_EQ(s.output->pixel_format(), f.code);
      EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
    }
  }
}

TEST(frame_rotation_unit, after_a_pass_through_it_writes_its_own_output_again) {
  rotation_setup s;
  s.start(random_frame(0, {6, 6}, 1));
  ASSERT_EQ(s.run_at(10), 0);
  EXPECT_EQ(s.shown(), s.input);
  ASSERT_EQ(s.run_at(180), 0);
  EXPECT_EQ(s.shown(), s.output);
  cv::Mat expected;
  cv::rotate(frame_matrix(*s.input, 6, 6, CV_8UC1), expected, cv::ROTATE_180);
  EXPECT_TRUE(same_matrix(frame_matrix(*s.output, 6, 6, CV_8UC1), expected));
}

TEST(frame_rotation_unit, refuses_frames_that_are_not_square_small_or_of_other_formats) {
  {
    rotation_setup s;
    s.start(random_frame(0, {480, 640}, 1));
    EXPECT_EQ(s.run_at(90), -9);
    EXPECT_EQ(status_message(-9), "only square frames are rotated");
    EXPECT_EQ(s.run_at(0), 0);  // out of range: passed through whatever its shape
  }
  {
    rotation_setup s;
    s.start(random_frame(3, {4, 4}, 2));
    EXPECT_EQ(s.run_at(90), -9);
    EXPECT_NE(status_message(-9).find("NV12"), std::string::npos);
  }
  {
    // A colour frame whose memory holds one byte per pixel: refused, nothing rotated past it.
    rotation_setup s;
    s.start(random_frame(4, {4, 4}, 3));
    EXPECT_EQ(s.run_at(90), -9);
    EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
  }
}

}  // namespace
}  // namespace inferium::units
