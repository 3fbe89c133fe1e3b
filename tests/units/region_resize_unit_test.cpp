// The GPU region resize unit runs through the runner on host frames: a rectangle of a float, RGBA
// or NV12 frame resampled into the output, compared with OpenCV's resize of the same rectangle;
// the reading of regions, the refused settings and a failed set-up that the next run tries again.

#include "inferium/units/gpu/region_resize_unit.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// A frame of the pixel-format code, with elements of the data type (RGBA pixels are one 4-byte
// element each, so the frame holds 4 bytes a pixel).
std::shared_ptr<host_port> frame(std::int32_t data_type, std::int32_t code, std::vector<std::int64_t> shape) {
  auto port = std::make_shared<host_port>(port_data_type{data_type}, std::move(shape));
  EXPECT_EQ(port->set_pixel_format(code), 0);
  return port;
}

struct format_case {
  std::int32_t code;
  std::int32_t data_type;
  int cv_type;  // OpenCV type of the resampled plane
  int bytes_per_pixel;
};

constexpr format_case float_frames{17, 17, CV_32FC1, 4};
constexpr format_case rgba_frames{7, 13, CV_8UC4, 4};
constexpr format_case nv12_frames{3, 3, CV_8UC1, 1};

struct resize_case {
  const char* name;
  format_case format;
  int in_h, in_w;
  int out_h, out_w;
  std::vector<double> region;  // corners, form "ltrb"; empty: the whole input
  bool nearest;
};

std::string settings_of(const resize_case& c) {
  std::string region = "[";
  for (std::size_t i = 0; i < c.region.size(); ++i) region += (i ? "," : "") + std::to_string(c.region[i]);
  region += "]";
  return "{\"output_size\": [" + std::to_string(c.out_h) + ", " + std::to_string(c.out_w) +
         "], \"mode\": \"plain\", \"filter\": " + (c.nearest ? "0" : "1") + ", \"src_region\": " + region +
         "}";
}

// The largest difference between two matrices of the same size and type.
double worst_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da, db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da.reshape(1), db.reshape(1), cv::NORM_INF);
}

class region_resize_matches_opencv : public ::testing::TestWithParam<resize_case> {};

TEST_P(region_resize_matches_opencv, on_the_region) {
  const resize_case& c = GetParam();
  const format_case& f = c.format;
  unit_runner runner;
  ASSERT_EQ(runner.create(region_resize_key), 0);
  ASSERT_EQ(runner.bind_settings(settings_of(c)), 0);
  auto input = frame(f.data_type, f.code, {c.in_h, c.in_w});
  auto output = frame(f.data_type, f.code, {});
  // The input's pixels: an NV12 frame's luma plane and half-height chroma plane as one byte matrix.
  const int rows = f.code == 3 ? c.in_h + c.in_h / 2 : c.in_h;
  cv::Mat source(rows, c.in_w, f.code == 3 ? CV_8UC1 : f.cv_type);
  cv::RNG rng(7);
  if (f.cv_type == CV_32FC1) {
    rng.fill(source, cv::RNG::UNIFORM, -100.0, 100.0);
  } else {
    rng.fill(source, cv::RNG::UNIFORM, 0, 256);
  }
  ASSERT_EQ(input->write_bytes(source.data, source.total() * source.elemSize()), 0);
  ASSERT_EQ(runner.bind_port(region_input_slot, input), 0);
  ASSERT_EQ(runner.bind_port(region_output_slot, output), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  ASSERT_EQ(output->shape(), (std::vector<std::int64_t>{c.out_h, c.out_w}));
  EXPECT_EQ(output->pixel_format(), f.code);

  const cv::Rect rect = c.region.empty()
                            ? cv::Rect(0, 0, c.in_w, c.in_h)
                            : cv::Rect(int(c.region[0]), int(c.region[1]), int(c.region[2] - c.region[0]),
                                       int(c.region[3] - c.region[1]));
  const int interpolation = c.nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  // Rounding of 8-bit taps may differ by one from OpenCV's vector paths; nearest and float agree.
  const double tolerance = c.nearest ? 0.0 : (f.cv_type == CV_32FC1 ? 1e-4 : 1.0);
  std::vector<std::uint8_t> bytes = output->bytes();
  if (f.code != 3) {
    cv::Mat expected;
    cv::resize(source(rect), expected, cv::Size(c.out_w, c.out_h), 0, 0, interpolation);
    cv::Mat got(c.out_h, c.out_w, f.cv_type, bytes.data());
    EXPECT_LE(worst_difference(got, expected), tolerance);
    return;
  }
  cv::Mat luma = source(cv::Rect(0, 0, c.in_w, c.in_h));
  cv::Mat expected_luma;
  cv::resize(luma(rect), expected_luma, cv::Size(c.out_w, c.out_h), 0, 0, interpolation);
  EXPECT_LE(worst_difference(cv::Mat(c.out_h, c.out_w, CV_8UC1, bytes.data()), expected_luma), tolerance);
  // The chroma plane: U, V pairs of half the width and height, rows as long as the luma rows.
  cv::Mat chroma(c.in_h / 2, c.in_w / 2, CV_8UC2, source.ptr(c.in_h), static_cast<std::size_t>(c.in_w));
  const cv::Rect chroma_rect(rect.x / 2, rect.y / 2, rect.width / 2, rect.height / 2);
  cv::Mat expected_chroma;
  cv::resize(chroma(chroma_rect), expected_chroma, cv::Size(c.out_w / 2, c.out_h / 2), 0, 0, interpolation);
  cv::Mat got_chroma(c.out_h / 2, c.out_w / 2, CV_8UC2, bytes.data() + std::size_t(c.out_w) * c.out_h,
                     static_cast<std::size_t>(c.out_w));
  EXPECT_LE(worst_difference(got_chroma, expected_chroma), tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    formats_and_filters, region_resize_matches_opencv,
    ::testing::Values(resize_case{"float_up_whole", float_frames, 9, 13, 20, 31, {}, false},
                      resize_case{"float_down_region", float_frames, 24, 30, 7, 9, {3, 2, 27, 20}, false},
                      resize_case{"float_nearest_region", float_frames, 24, 30, 11, 13, {4, 6, 28, 22}, true},
                      resize_case{"rgba_up_region", rgba_frames, 12, 16, 25, 19, {2, 1, 14, 11}, false},
                      resize_case{"rgba_down_half", rgba_frames, 16, 20, 8, 10, {}, false},
                      resize_case{"rgba_nearest", rgba_frames, 12, 16, 18, 10, {}, true},
                      resize_case{"nv12_up_region", nv12_frames, 16, 24, 20, 32, {4, 2, 20, 14}, false},
                      resize_case{"nv12_down_whole", nv12_frames, 24, 32, 10, 14, {}, false},
                      resize_case{"nv12_nearest", nv12_frames, 16, 24, 12, 18, {2, 2, 22, 16}, true}),
    [](const ::testing::TestParamInfo<resize_case>& info) { return std::string(info.param.name); });

TEST(region_resize_regions, are_read_by_form_with_the_frame_as_default) {
  struct row {
    std::vector<double> values;
    std::int32_t form;
    region_rect expected;
  };
  const row rows[] = {
      {{}, 0, {0, 0, 40, 30}},
      {{5}, 1, {0, 0, 40, 30}},
      {{1, 2, 3}, 0, {0, 0, 40, 30}},
      {{10, 20, 110, 70}, 0, {10, 20, 100, 50}},
      {{10, 20, 110, 70}, 1, {10, 20, 110, 70}},
      {{1.9, -2.7, 8.99, 9.5}, 1, {1, -2, 8, 9}},
  };
  for (const row& r : rows) {
    std::vector<double> values = r.values;
    const region_rect got = region_from_values(values, r.form, 40, 30);
    EXPECT_EQ(got.x, r.expected.x);
    EXPECT_EQ(got.y, r.expected.y);
    EXPECT_EQ(got.width, r.expected.width);
    EXPECT_EQ(got.height, r.expected.height);
    EXPECT_EQ(values.size(), std::max<std::size_t>(4, r.values.size()));
  }
}

struct refusal_case {
  const char* name;
  const char* settings;
  std::vector<std::int64_t> input_shape;
  std::int32_t input_code;
  bool bind_output;
  std::int32_t status;
  const char* message_part;
};

class region_resize_refuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(region_resize_refuses, with_a_status_naming_the_fault) {
  const refusal_case& c = GetParam();
  unit_runner runner;
  ASSERT_EQ(runner.create(region_resize_key), 0);
  ASSERT_EQ(runner.bind_settings(c.settings), 0);
  auto input = frame(c.input_code == 7 ? 13 : c.input_code, c.input_code, c.input_shape);
  ASSERT_EQ(runner.bind_port(region_input_slot, input), 0);
  auto output = frame(17, 17, {});
  if (c.bind_output) {
    ASSERT_EQ(runner.bind_port(region_output_slot, output), 0);
  }
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), c.status);
  EXPECT_NE(testing::status_message(c.status).find(c.message_part), std::string::npos)
      << testing::status_message(c.status);
}

INSTANTIATE_TEST_SUITE_P(
    settings_and_frames, region_resize_refuses,
    ::testing::Values(
        refusal_case{"no_output", R"({"output_size": [4, 4]})", {8, 8}, 17, false, -9, "a frame is absent"},
        refusal_case{"one_extent", R"({"output_size": [4, 4]})", {8}, 17, true, -9, "two extents"},
        refusal_case{"three_sizes", R"({"output_size": [4, 4, 1]})", {8, 8}, 17, true, -8, "4,4,1"},
        refusal_case{"unknown_mode",
                     R"({"output_size": [4, 4], "mode": "stretch"})",
                     {8, 8},
                     17,
                     true,
                     -9,
                     "mode stretch"},
        refusal_case{"region_outside",
                     R"({"output_size": [4, 4], "src_region": [4, 4, 9, 8]})",
                     {8, 8},
                     17,
                     true,
                     -9,
                     "first region"},
        refusal_case{"block_too_large",
                     R"({"output_size": [4, 4], "dest_region": [0, 0, 5, 4]})",
                     {8, 8},
                     17,
                     true,
                     -9,
                     "second region"},
        refusal_case{"no_kernel_for_format",
                     R"({"output_size": [4, 4]})",
                     {8, 8},
                     0,
                     true,
                     -6,
                     "no resize kernel for Y"},
        refusal_case{"rgba_to_float",
                     R"({"output_size": [4, 4], "output_format": "FLOAT"})",
                     {8, 8},
                     7,
                     true,
                     -6,
                     "no conversion from RGBA to FLOAT32"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

TEST(region_resize_unit, an_unknown_region_form_fails_the_initialisation) {
  for (const char* settings : {R"({"src_region_form": "wxyz"})", R"({"dest_region_form": "LTRB"})"}) {
    unit_runner runner;
    ASSERT_EQ(runner.create(region_resize_key), 0);
    ASSERT_EQ(runner.bind_settings(settings), 0);
    EXPECT_EQ(runner.initialise(), -3) << settings;
    EXPECT_NE(testing::status_message(-3).find("bad region form"), std::string::npos);
  }
}

TEST(region_resize_unit, a_failed_set_up_is_tried_again_and_a_later_good_one_runs) {
  unit_runner runner;
  ASSERT_EQ(runner.create(region_resize_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"output_size": [4, 6], "output_format": "FLOAT"})"), 0);
  auto input = frame(13, 7, {8, 12});
  std::vector<std::uint8_t> pixels(8 * 12 * 4, 200);
  ASSERT_EQ(input->write_bytes(pixels.data(), pixels.size()), 0);
  auto output = frame(13, 7, {});
  ASSERT_EQ(runner.bind_port(region_input_slot, input), 0);
  ASSERT_EQ(runner.bind_port(region_output_slot, output), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), -6);
  // The same size and formats again: the set-up is tried again (and fails again) instead of a launch
  // of kernels that were never prepared.
  EXPECT_EQ(runner.run(), -6);
  ASSERT_EQ(runner.bind_settings(R"({"output_format": "RGBA"})"), 0);
  ASSERT_EQ(runner.run(), 0);
  const std::vector<std::uint8_t> bytes = output->bytes();
  ASSERT_EQ(bytes.size(), 4u * 6u * 4u);
  for (std::uint8_t b : bytes) ASSERT_EQ(b, 200);
}

TEST(region_resize_unit, a_new_output_size_alone_resamples_to_that_size) {
  unit_runner runner;
  ASSERT_EQ(runner.create(region_resize_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"output_size": [3, 5], "filter": 0})"), 0);
  auto input = frame(17, 17, {6, 10});
  std::vector<float> values(60);
  for (int i = 0; i < 60; ++i) values[i] = float(i);
  ASSERT_EQ(input->write_bytes(values.data(), values.size() * 4), 0);
  auto output = frame(17, 17, {});
  ASSERT_EQ(runner.bind_port(region_input_slot, input), 0);
  ASSERT_EQ(runner.bind_port(region_output_slot, output), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  ASSERT_EQ(runner.bind_settings(R"({"output_size": [12, 20]})"), 0);
  ASSERT_EQ(runner.run(), 0);
  cv::Mat expected;
  cv::resize(cv::Mat(6, 10, CV_32FC1, values.data()), expected, cv::Size(20, 12), 0, 0, cv::INTER_NEAREST);
  std::vector<std::uint8_t> bytes = output->bytes();
  ASSERT_EQ(bytes.size(), 12u * 20u * 4u);
  EXPECT_EQ(worst_difference(cv::Mat(12, 20, CV_32FC1, bytes.data()), expected), 0.0);
}

// Runs a conversion of a whole h x w frame into an output of the same size (the resampling keeps
// every pixel), returning the output's bytes.
std::vector<std::uint8_t> convert_whole_frame(std::int32_t in_code, std::int32_t in_type,
                                              const cv::Mat& pixels, int h, int w, std::int32_t out_code,
                                              std::int32_t out_type, const char* out_name) {
  unit_runner runner;
  EXPECT_EQ(runner.create(region_resize_key), 0);
  EXPECT_EQ(runner.bind_settings("{\"output_size\": [" + std::to_string(h) + ", " + std::to_string(w) +
                                 "], \"output_format\": \"" + out_name + "\"}"),
            0);
  auto input = frame(in_type, in_code, {h, w});
  EXPECT_EQ(input->write_bytes(pixels.data, pixels.total() * pixels.elemSize()), 0);
  auto output = frame(out_type, out_code, {});
  EXPECT_EQ(runner.bind_port(region_input_slot, input), 0);
  EXPECT_EQ(runner.bind_port(region_output_slot, output), 0);
  EXPECT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), 0);
  EXPECT_EQ(output->pixel_format(), out_code);
  return output->bytes();
}

TEST(region_resize_conversions, nv12_to_rgba_matches_cvtcolor) {
  const int h = 10, w = 22;
  cv::Mat nv12(h + h / 2, w, CV_8UC1);
  cv::RNG rng(3);
  rng.fill(nv12, cv::RNG::UNIFORM, 16, 236);
  std::vector<std::uint8_t> bytes = convert_whole_frame(3, 3, nv12, h, w, 7, 13, "RGBA");
  ASSERT_EQ(bytes.size(), std::size_t(h) * w * 4);
  cv::Mat expected;
  cv::cvtColor(nv12, expected, cv::COLOR_YUV2RGBA_NV12);
  EXPECT_LE(worst_difference(cv::Mat(h, w, CV_8UC4, bytes.data()), expected), 2.0);
}

TEST(region_resize_conversions, rgba_to_nv12_gives_bt601_luma_and_block_mean_chroma) {
  const int h = 6, w = 18;
  cv::Mat rgba(h, w, CV_8UC4);
  cv::RNG rng(4);
  rng.fill(rgba, cv::RNG::UNIFORM, 0, 256);
  std::vector<std::uint8_t> bytes = convert_whole_frame(7, 13, rgba, h, w, 3, 3, "NV12");
  ASSERT_EQ(bytes.size(), std::size_t(h) * w * 3 / 2);
  cv::Mat i420;
  cv::cvtColor(rgba, i420, cv::COLOR_RGBA2YUV_I420);
  EXPECT_LE(worst_difference(cv::Mat(h, w, CV_8UC1, bytes.data()), i420(cv::Rect(0, 0, w, h))), 1.0);
  // Chroma from the mean colour of each 2 x 2 block, with the BT.601 limited-range equations.
  for (int cy = 0; cy < h / 2; ++cy) {
    for (int cx = 0; cx < w / 2; ++cx) {
      double mean[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const cv::Vec4b p = rgba.at<cv::Vec4b>(2 * cy + k / 2, 2 * cx + k % 2);
        for (int c = 0; c < 3; ++c) mean[c] += p[c] / 4.0;
      }
      const double u = -0.148 * mean[0] - 0.291 * mean[1] + 0.439 * mean[2] + 128.0;
      const double v = 0.439 * mean[0] - 0.368 * mean[1] - 0.071 * mean[2] + 128.0;
      EXPECT_NEAR(bytes[w * h + cy * w + 2 * cx], u, 1.0) << cx << "," << cy;
      EXPECT_NEAR(bytes[w * h + cy * w + 2 * cx + 1], v, 1.0) << cx << "," << cy;
    }
  }
}

TEST(region_resize_conversions, images_are_given_back_before_new_ones_and_a_failed_creation_is_retried) {
  const std::uint64_t created_before = zeHostCallCount("zeImageCreate");
  const std::uint64_t destroyed_before = zeHostCallCount("zeImageDestroy");
  {
    unit_runner runner;
    ASSERT_EQ(runner.create(region_resize_key), 0);
    ASSERT_EQ(runner.bind_settings(R"({"output_size": [4, 8], "output_format": "RGBA"})"), 0);
    auto input = frame(3, 3, {4, 8});
    auto output = frame(13, 7, {});
    ASSERT_EQ(runner.bind_port(region_input_slot, input), 0);
    ASSERT_EQ(runner.bind_port(region_output_slot, output), 0);
    ASSERT_EQ(runner.initialise(), 0);
    // The second image cannot be made: the set-up fails, gives back the first, and is tried again.
    zeHostInjectFault("zeImageCreate", 2, ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_LT(runner.run(), 0);
    zeHostClearFaults();
    EXPECT_EQ(zeHostCallCount("zeImageCreate") - created_before, 2u);
    EXPECT_EQ(zeHostCallCount("zeImageDestroy") - destroyed_before, 1u);
    ASSERT_EQ(runner.run(), 0);
    // A new input size makes the images again, after the old ones are given back.
    auto larger = frame(3, 3, {6, 10});
    ASSERT_EQ(runner.bind_port(region_input_slot, larger), 0);
    ASSERT_EQ(runner.bind_settings(R"({"output_size": [6, 10]})"), 0);
    ASSERT_EQ(runner.run(), 0);
    EXPECT_EQ(zeHostCallCount("zeImageCreate") - created_before, 2u + 3u + 3u);
    EXPECT_EQ(zeHostCallCount("zeImageDestroy") - destroyed_before, 1u + 3u);
  }
  // The unit's end gives back the last three.
  EXPECT_EQ(zeHostCallCount("zeImageDestroy") - destroyed_before, 1u + 3u + 3u);
}

}  // namespace
}  // namespace inferium::units
