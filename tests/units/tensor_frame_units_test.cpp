// The units that turn image frames into tensor frames (packed colour to float planes, frame to
// tensor) and the point remapping unit, run through the support library's runner.

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <random>

#include "inferium/units/host/frame_to_tensor/frame_to_tensor_unit.hpp"
#include "inferium/units/host/frame_to_tensor/placement_kinds.hpp"
#include "inferium/units/host/point_remapping/point_remapping_unit.hpp"
#include "inferium/units/host/rgba_to_float_planes/rgba_to_float_planes_unit.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/host_frame_support.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

std::vector<float> floats_of(const host_port& frame, std::size_t count) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  std::vector<float> out(count);
  if (bytes.size() >= count * 4) std::memcpy(out.data(), bytes.data(), count * 4);
  return out;
}

// ---- Packed colour frame to float planes ----

struct planes_unit {
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{});
  unit_runner runner;
  std::vector<std::uint8_t> bytes;

  // An h x w frame of random RGBA bytes.
  std::int32_t create(const std::string& settings, std::int32_t code, int h, int w) {
    input = testing::image_frame(code, {h, w});
    bytes.resize(static_cast<std::size_t>(h * w * 4));
    std::mt19937 random(static_cast<unsigned>(h * 131 + w));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 255);
    testing::write_image(*input, cv::Mat(h, w, CV_8UC4, bytes.data()));
    if (std::int32_t status = runner.create(rgba_to_float_planes_key); status < 0) return status;
    if (std::int32_t status = runner.bind_settings(settings); status < 0) return status;
    runner.bind_port("in_frame", input);
    runner.bind_port("out_frame", output);
    if (std::int32_t status = runner.initialise(); status < 0) return status;
    return runner.instance()->prepare(*runner.context());
  }
};

TEST(rgba_to_float_planes_unit, writes_scaled_planes_in_the_bytes_order) {
  struct row {
    const char* settings;
    bool drop_alpha;
    float scale[4];
    float offset[4];
  };
  const row rows[] = {
      {R"({"scale_offset": "2 1"})", false, {2, 2, 2, 2}, {1, 1, 1, 1}},
      {R"({"scale_offset": "1 1 1 0.5 0.5 0.5"})", false, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}},
      {R"({"scale_offset": "3"})", false, {3, 3, 3, 3}, {0, 0, 0, 0}},
      {R"({"scale_offset": "", "drop_alpha": true})", true, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {R"({"scale_offset": "0.5 -1 4 1 2 3 99", "drop_alpha": true})", true, {0.5f, -1, 4, 1}, {1, 2, 3, 0}},
  };
  for (const row& r : rows) {
    planes_unit u;
    ASSERT_EQ(u.create(r.settings, pixel_format_rgba, 2, 3), 0) << r.settings;
    ASSERT_EQ(u.runner.run(), 0) << r.settings;
    const std::int64_t channels = r.drop_alpha ? 3 : 4;
    EXPECT_EQ(u.output->shape(), (std::vector<std::int64_t>{1, channels, 2, 3})) << r.settings;
    const std::vector<float> planes = floats_of(*u.output, static_cast<std::size_t>(channels * 6));
    for (std::int64_t c = 0; c < channels; ++c) {
      for (int k = 0; k < 6; ++k) {
        const float byte = u.bytes[static_cast<std::size_t>(4 * k + c)];
        const float scaled = byte * r.scale[c];
        EXPECT_EQ(planes[static_cast<std::size_t>(c * 6 + k)], scaled + r.offset[c])
            << r.settings << " " << c;
      }
    }
  }
}

TEST(rgba_to_float_planes_unit, the_three_paths_give_identical_planes) {
  // 5 x 7 and 3 x 11 pixels: plane sizes that are no multiple of four or eight; three blocks.
  for (std::vector<std::int64_t> shape :
       {std::vector<std::int64_t>{5, 7}, std::vector<std::int64_t>{3, 3, 11}}) {
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const char* path : {"SSE", "AVX2", "plain"}) {
      planes_unit u;
      const int h = static_cast<int>(shape[shape.size() - 2]);
      const int w = static_cast<int>(shape.back()) * (shape.size() == 3 ? static_cast<int>(shape[0]) : 1);
      ASSERT_EQ(u.create(std::string(R"({"scale_offset": "0.0039 0.5 2 -0.25 0 1", "path_choice": ")") +
                             path + "\"}",
                         pixel_format_bgra, h, w),
                0);
      ASSERT_EQ(u.input->set_shape(shape), 0);
      testing::write_image(*u.input, cv::Mat(h, w, CV_8UC4, u.bytes.data()));
      ASSERT_EQ(u.runner.run(), 0) << path;
      outputs.push_back(u.output->bytes());
    }
    EXPECT_EQ(outputs[0], outputs[2]);
    EXPECT_EQ(outputs[1], outputs[2]);
  }
}

TEST(rgba_to_float_planes_unit, refuses_other_formats_and_placements) {
  {
    planes_unit u;
    EXPECT_EQ(u.create(R"({"format_name": "RGB"})", pixel_format_rgba, 2, 2), -3);
  }
  {
    planes_unit u;
    EXPECT_EQ(u.create(R"({"placement_name": "NHWC"})", pixel_format_rgba, 2, 2), -3);
  }
  {
    planes_unit u;
    ASSERT_EQ(u.create("{}", pixel_format_rgb, 2, 2), 0);
    EXPECT_EQ(u.runner.run(), -21);
  }
  {
    // An RGBA frame whose memory holds one byte per pixel: the conversion would read past it.
    planes_unit u;
    ASSERT_EQ(u.create("{}", pixel_format_rgba, 2, 2), 0);
    auto small = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{2, 2});
    small->set_pixel_format(pixel_format_rgba);
    ASSERT_EQ(u.runner.bind_port("in_frame", small), 0);
    ASSERT_EQ(u.runner.initialise(), 0);
    EXPECT_EQ(u.runner.run(), -9);
    EXPECT_EQ(small->open_mappings(), 0);
  }
}

// ---- Frame to tensor ----

struct tensor_unit {
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = testing::image_frame(pixel_format_float32, {});
  unit_runner runner;

  std::int32_t create(const std::string& settings, std::shared_ptr<host_port> in) {
    input = std::move(in);
    if (std::int32_t status = runner.create(frame_to_tensor_key); status < 0) return status;
    if (std::int32_t status = runner.bind_settings(settings); status < 0) return status;
    runner.bind_port("in_frame", input);
    runner.bind_port("out_frame", output);
    return runner.initialise();
  }
};

cv::Mat random_image(int rows, int cols, int type) {
  cv::Mat image(rows, cols, type);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
  return image;
}

TEST(frame_to_tensor_unit, converts_channels_with_their_scale_and_offset_by_placement) {
  const cv::Mat rgb = random_image(3, 5, CV_8UC3);
  struct row {
    const char* settings;
    std::int32_t kind;
    double scale[3];
    double offset[3];
  };
  const row rows[] = {
      {R"({"tensor_layout": "NCHW", "scale_shift": "1 0"})", placement_kind_planar, {1, 1, 1}, {0, 0, 0}},
      {R"({"tensor_layout": "NCHW", "scale_shift": "2 1 0.5 10 20 30"})",
       placement_kind_planar,
       {2, 1, 0.5},
       {10, 20, 30}},
      {R"({"tensor_layout": "NHWC", "scale_shift": "2 1 0.5 10 20 30"})",
       placement_kind_interleaved,
       {2, 1, 0.5},
       {10, 20, 30}},
  };
  for (const row& r : rows) {
    auto frame = testing::image_frame(pixel_format_rgb, {3, 5});
    testing::write_image(*frame, rgb);
    tensor_unit u;
    ASSERT_EQ(u.create(r.settings, frame), 0) << r.settings;
    EXPECT_EQ(u.output->kind_code(), r.kind);
    EXPECT_EQ(u.output->pixel_format(), pixel_format_float32);
    ASSERT_EQ(u.runner.run(), 0) << r.settings;
    EXPECT_EQ(u.output->shape(), (std::vector<std::int64_t>{1, 3, 3, 5})) << r.settings;
    const std::vector<float> out = floats_of(*u.output, 45);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double value = rgb.at<cv::Vec3b>(y, x)[c] * r.scale[c] + r.offset[c];
          // Planar: plane c, row y, column x; interleaved: pixel (y, x), channel c.
          const int at = r.kind == placement_kind_planar ? (c * 3 + y) * 5 + x : (y * 5 + x) * 3 + c;
          EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(at)], static_cast<float>(value)) << r.settings;
        }
      }
    }
  }
}

TEST(frame_to_tensor_unit, drops_alpha_and_splits_stacked_bands_into_channels) {
  const cv::Mat rgba = random_image(2, 4, CV_8UC4);
  for (const char* layout : {"NCHW", "NHWC"}) {
    auto frame = testing::image_frame(pixel_format_rgba, {2, 4});
    testing::write_image(*frame, rgba);
    tensor_unit u;
    ASSERT_EQ(u.create(std::string(R"({"drop_alpha_ch": true, "tensor_layout": ")") + layout + "\"}", frame),
              0);
    ASSERT_EQ(u.runner.run(), 0) << layout;
    EXPECT_EQ(u.output->shape(), (std::vector<std::int64_t>{1, 3, 2, 4})) << layout;
  }
  // Kind 0: a grey frame of three bands of 2 x 4 becomes a 2 x 4 RGB image with band i as channel i.
  const cv::Mat grey = random_image(6, 4, CV_8UC1);
  auto frame = testing::image_frame(pixel_format_grey8, {3, 2, 4});
  testing::write_image(*frame, grey);
  tensor_unit u;
  u.output = testing::image_frame(pixel_format_rgb, {});
  ASSERT_EQ(u.create(R"({"tensor_layout": "CH", "tensor_type": "RGB"})", frame), 0);
  ASSERT_EQ(u.runner.run(), 0);
  EXPECT_EQ(u.output->shape(), (std::vector<std::int64_t>{2, 4}));
  const cv::Mat out = testing::image_of(*u.output, 2, 4, CV_8UC3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at<cv::Vec3b>(y, x)[c], grey.at<std::uint8_t>(c * 2 + y, x));
    }
  }
}

TEST(frame_to_tensor_unit, a_stack_taller_than_the_image_height_is_refused_with_a_status) {
  // The image over the input has a 16-bit height: 3 x 30000 rows are cut to 24464, and the bands
  // would reach past it. A stack of 2 x 30000 rows still fits and is split.
  struct row {
    std::int64_t bands;
    std::int32_t status;
  };
  for (const row r : {row{3, -6}, row{2, 0}}) {
    const cv::Mat grey = random_image(static_cast<int>(r.bands * 30000), 4, CV_8UC1);
    auto frame = testing::image_frame(pixel_format_grey8, {r.bands, 30000, 4});
    testing::write_image(*frame, grey);
    tensor_unit u;
    u.output = testing::image_frame(pixel_format_rgb, {});
    ASSERT_EQ(u.create(R"({"tensor_layout": "CH", "tensor_type": "RGB"})", frame), 0);
    unit_run_status status = 0;
    EXPECT_NO_THROW(status = u.runner.instance()->run(*u.runner.context())) << r.bands;
    EXPECT_EQ(status, r.status) << r.bands;
    if (r.status == 0) {
      const cv::Mat out = testing::image_of(*u.output, 30000, 4, CV_8UC3);
      EXPECT_EQ(out.at<cv::Vec3b>(29999, 3)[1], grey.at<std::uint8_t>(59999, 3));
      EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], grey.at<std::uint8_t>(0, 0));
    } else {
      EXPECT_NE(unit_support::support_services_instance().status_message(-6).find("stacked"),
                std::string::npos);
    }
  }
}

TEST(frame_to_tensor_unit, unknown_placements_and_formats_fail_with_minus_6) {
  {
    auto frame = testing::image_frame(pixel_format_rgb, {2, 2});
    tensor_unit u;
    ASSERT_EQ(u.create(R"({"tensor_layout": "NCH"})", frame), 0);
    EXPECT_EQ(u.output->kind_code(), placement_kind_unknown);
    EXPECT_EQ(u.runner.run(), -6);
  }
  {
    // An input format without a channel rule for the planar placements.
    auto frame = testing::image_frame(pixel_format_nv12, {2, 2});
    tensor_unit u;
    ASSERT_EQ(u.create("{}", frame), 0);
    EXPECT_EQ(u.runner.run(), -6);
  }
  {
    auto frame = testing::image_frame(pixel_format_rgb, {2, 2});
    tensor_unit u;
    EXPECT_EQ(u.create(R"({"tensor_type": "NOT_A_FORMAT"})", frame), -6);
  }
}

// ---- Point remapping ----

TEST(point_remapping_unit, maps_network_points_into_the_source_and_refuses_bad_strides) {
  unit_runner runner;
  ASSERT_EQ(runner.create(point_remapping_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"points": "128 72 0 0", "network_size": "256 256",
                                     "source_size": "1080 1920"})"),
            0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  std::vector<double>* result = runner.context()->entry("remapped_points")->value_doubles();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->size(), 4u);
  EXPECT_NEAR((*result)[0], 960, 1e-9);
  EXPECT_NEAR((*result)[1], 540, 1e-9);
  EXPECT_NEAR((*result)[2], 0, 1e-9);
  ASSERT_EQ(runner.bind_settings(R"({"point_stride": 1})"), 0);
  EXPECT_EQ(runner.run(), -9);
}

}  // namespace
}  // namespace inferium::units
