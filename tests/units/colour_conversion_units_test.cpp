// The colour-conversion GPU units run through the runner on host frames: NV12 to float planes and
// float planes to NV12, compared with OpenCV's cvtColor; their default BT.709 matrices, and the
// inverse tone look-up tables.

#include "inferium/units/gpu/colour_conversion_units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// OpenCV's analogue YUV of COLOR_YUV2RGB and COLOR_RGB2YUV, as settings arrays.
constexpr const char* opencv_yuv_to_rgb = "[1, 0, 1.140, 1, -0.395, -0.581, 1, 2.032, 0]";
constexpr const char* opencv_rgb_to_yuv =
    "[0.299, 0.587, 0.114, -0.147108, -0.288804, 0.435912, 0.614777, -0.514799, -0.099978]";

std::shared_ptr<host_port> float_frame(int h, int w) {
  auto port = std::make_shared<host_port>(port_data_type{17}, std::vector<std::int64_t>{h, w});
  port->set_pixel_format(17);
  return port;
}

std::shared_ptr<host_port> unshaped(std::int32_t type) {
  auto port = std::make_shared<host_port>(port_data_type{type}, std::vector<std::int64_t>{});
  return port;
}

// A random NV12 frame of h x w pixels (h / 2 chroma rows).
std::shared_ptr<host_port> nv12_frame(int h, int w, std::uint64_t seed, std::vector<std::uint8_t>& bytes) {
  auto port = std::make_shared<host_port>(port_data_type{3}, std::vector<std::int64_t>{h, w});
  port->set_pixel_format(3);
  bytes.resize(std::size_t(w) * h + std::size_t(w) * (h / 2));
  cv::RNG rng(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.uniform(0, 256));
  EXPECT_EQ(port->write_bytes(bytes.data(), bytes.size()), 0);
  return port;
}

const float* floats_of(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const float*>(bytes.data());
}

struct yuv_to_rgb_setup {
  unit_runner runner;
  std::vector<std::uint8_t> nv12;
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> outputs[5];
  int h, w;
  yuv_to_rgb_setup(int height, int width, const std::string& settings) : h(height), w(width) {
    EXPECT_EQ(runner.create(yuv_to_rgb_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    input = nv12_frame(h, w, 21, nv12);
    EXPECT_EQ(runner.bind_port(input_frame_slot, input), 0);
    const std::string_view names[5] = {output_frame_slot, gain_frame_slot, "r", "g", "b"};
    for (int i = 0; i < 5; ++i) {
      outputs[i] = unshaped(17);
      EXPECT_EQ(runner.bind_port(names[i], outputs[i]), 0);
    }
  }
};

TEST(yuv_to_rgb_unit, converts_nv12_like_cvtcolor_within_one_per_channel) {
  yuv_to_rgb_setup setup(
      22, 36,
      std::string(R"({"colour_offsets": [0, 128, 128], "yuv_rgb_matrix": )") + opencv_yuv_to_rgb + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  const int h = setup.h, w = setup.w;
  cv::Mat yuv(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* pair = setup.nv12.data() + w * h + (y / 2) * w + 2 * (x / 2);
      yuv.at<cv::Vec3b>(y, x) = cv::Vec3b(setup.nv12[y * w + x], pair[0], pair[1]);
    }
  }
  cv::Mat rgb;
  cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB);
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(setup.outputs[2 + c]->shape(), (std::vector<std::int64_t>{h, w}));
    EXPECT_EQ(setup.outputs[2 + c]->pixel_format(), 17);
    const std::vector<std::uint8_t> bytes = setup.outputs[2 + c]->bytes();
    const float* plane = floats_of(bytes);
    float worst = 0;
    for (int i = 0; i < h * w; ++i)
      worst = std::max(worst, std::abs(plane[i] - rgb.at<cv::Vec3b>(i / w, i % w)[c]));
    EXPECT_LE(worst, 1.0f) << "channel " << c;
  }
  // A second run of the same size converts again (the kernel is kept).
  EXPECT_EQ(setup.runner.run(), 0);
}

TEST(yuv_to_rgb_unit, refuses_missing_and_wrong_frames) {
  {
    unit_runner runner;
    ASSERT_EQ(runner.create(yuv_to_rgb_key), 0);
    ASSERT_EQ(runner.initialise(), 0);
    EXPECT_EQ(runner.run(), -9);
    EXPECT_EQ(testing::status_message(-9), "a frame is absent");
  }
  yuv_to_rgb_setup setup(4, 4, "{}");
  setup.input->set_pixel_format(17);
  ASSERT_EQ(setup.runner.initialise(), 0);
  EXPECT_EQ(setup.runner.run(), -6);
}

struct rgb_to_yuv_setup {
  unit_runner runner;
  cv::Mat rgb;
  std::shared_ptr<host_port> planes[3], luma, gain, output;
  rgb_to_yuv_setup(int h, int w, const std::string& settings) {
    EXPECT_EQ(runner.create(rgb_to_yuv_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    rgb.create(h, w, CV_8UC3);
    cv::RNG rng(17);
    // Colours whose U and V stay inside [0, 255], so OpenCV's per-pixel saturation and the block
    // mean agree.
    rng.fill(rgb, cv::RNG::UNIFORM, 40, 217);
    for (int c = 0; c < 3; ++c) {
      planes[c] = float_frame(h, w);
      std::vector<float> values(std::size_t(h) * w);
      for (int i = 0; i < h * w; ++i) values[i] = rgb.at<cv::Vec3b>(i / w, i % w)[c];
      EXPECT_EQ(planes[c]->write_bytes(values.data(), values.size() * 4), 0);
      EXPECT_EQ(runner.bind_port(rgb_plane_slots[c], planes[c]), 0);
    }
    luma = float_frame(h, w);
    gain = float_frame(h, w);
    std::vector<float> ones(std::size_t(h) * w, 1.0f);
    EXPECT_EQ(gain->write_bytes(ones.data(), ones.size() * 4), 0);
    output = unshaped(3);
    EXPECT_EQ(runner.bind_port(shape_source_slot, luma), 0);
    EXPECT_EQ(runner.bind_port(gain_frame_slot, gain), 0);
    EXPECT_EQ(runner.bind_port(output_frame_slot, output), 0);
  }
};

TEST(rgb_to_yuv_unit, converts_float_planes_to_nv12_like_cvtcolor_within_one) {
  const int h = 18, w = 30;
  rgb_to_yuv_setup setup(
      h, w, std::string(R"({"colour_offsets": [0, 128, 128], "rgb_yuv_matrix": )") + opencv_rgb_to_yuv + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  ASSERT_EQ(setup.output->shape(), (std::vector<std::int64_t>{h, w}));
  EXPECT_EQ(setup.output->pixel_format(), 3);
  const std::vector<std::uint8_t> nv12 = setup.output->bytes();
  ASSERT_EQ(nv12.size(), std::size_t(w) * h * 3 / 2);
  cv::Mat yuv;
  cv::cvtColor(setup.rgb, yuv, cv::COLOR_RGB2YUV);
  for (int i = 0; i < h * w; ++i) ASSERT_NEAR(nv12[i], yuv.at<cv::Vec3b>(i / w, i % w)[0], 1) << i;
  for (int cy = 0; cy < h / 2; ++cy) {
    for (int cx = 0; cx < w / 2; ++cx) {
      for (int c = 0; c < 2; ++c) {
        double mean = 0;
        for (int d = 0; d < 4; ++d) mean += yuv.at<cv::Vec3b>(2 * cy + d / 2, 2 * cx + d % 2)[1 + c] / 4.0;
        ASSERT_NEAR(nv12[w * h + cy * w + 2 * cx + c], mean, 1.0) << cx << "," << cy;
      }
    }
  }
}

TEST(rgb_to_yuv_unit, checks_its_float_frames_and_the_output_format) {
  rgb_to_yuv_setup setup(4, 4, "{}");
  setup.planes[1]->set_pixel_format(0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  EXPECT_EQ(setup.runner.run(), -6);
  EXPECT_NE(testing::status_message(-6).find("is not a float one"), std::string::npos);
}

TEST(rgb_to_yuv_unit, a_matrix_whose_first_row_sums_to_two_is_stored_halved) {
  rgb_to_yuv_setup setup(4, 4, R"({"rgb_yuv_matrix": [0.5, 1.0, 0.5, 2, 2, 2, 4, 4, 4]})");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  auto* instance = dynamic_cast<rgb_to_yuv_instance*>(setup.runner.instance());
  ASSERT_NE(instance, nullptr);
  const colour_matrix expected{0.25f, 0.5f, 0.25f, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(instance->matrix, expected);
}

// The inverse of a 3 x 3 matrix by cofactors, in long double.
std::array<long double, 9> inverse_of(const colour_matrix& m) {
  auto a = [&](int r, int c) { return static_cast<long double>(m[3 * r + c]); };
  const long double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                          a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                          a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
  std::array<long double, 9> inv{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), over the determinant.
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      inv[3 * r + c] = (a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0)) / det;
    }
  }
  return inv;
}

TEST(colour_matrices, the_default_bt709_matrices_are_inverses) {
  const std::array<long double, 9> inverse = inverse_of(bt709_rgb_to_yuv);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(double(inverse[i]), bt709_yuv_to_rgb[i], 1e-4) << i;
  // The normalisations leave the defaults as they are.
  EXPECT_FLOAT_EQ(bt709_rgb_to_yuv[0] + bt709_rgb_to_yuv[1] + bt709_rgb_to_yuv[2], 1.0f);
  EXPECT_EQ(bt709_yuv_to_rgb[0], 1.0f);
}

// A tone table whose gains are all `gain` and whose peak is `peak`.
std::vector<float> flat_table(float gain, float peak) {
  std::vector<float> table(tone_table_entries + 1, gain);
  table[tone_table_entries - 1] = peak;
  return table;
}

TEST(inverse_tone_lut, a_table_of_unit_gain_inverts_to_the_identity) {
  const std::vector<float> table = flat_table(4096.0f, 4096.0f);
  std::vector<float> lut(inverse_tone_lut_entries + 1, -1.0f);
  build_inverse_tone_lut(table.data(), table[tone_table_entries - 1], tone_levels_k, inverse_tone_lut_entries,
                         lut.data());
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[256], 1.0f);
  // Above the toe (E) the curve x -> x inverts to j / 256, up to the nodes' rounding to table
  // entries (half an entry of 2048 at each end of a segment); the toe is a power curve through it.
  for (int j = 17; j < 256; ++j) EXPECT_NEAR(lut[j], j / 256.0f, 5e-4) << j;
  for (int j = 1; j < 17; ++j) EXPECT_TRUE(std::isfinite(lut[j]) && lut[j] >= 0.0f && lut[j] <= lut[17]) << j;
  std::vector<float> gamma(inverse_tone_lut_entries + 1, -1.0f);
  build_gamma_inverse_tone_lut(table.data(), table[tone_table_entries - 1], 1.0f, tone_levels_k,
                               inverse_tone_lut_entries, gamma.data());
  for (int j = 0; j <= 256; ++j) EXPECT_NEAR(gamma[j], j / 256.0f, 5e-4) << j;
  EXPECT_EQ(gamma[256], 1.0f);
}

TEST(inverse_tone_lut, tables_that_rise_above_their_peak_or_stay_flat_write_only_inside_the_table) {
  struct lut_case {
    const char* what;
    float gain, peak, exponent;
  };
  // Gains of twice the peak reach levels above 1 (the segment ends past the last entry); a zero
  // gain or an exponent of 0 makes every node equal (no segment has an inverse).
  const lut_case cases[] = {{"above the peak", 8192.0f, 4096.0f, 1.0f},
                            {"flat at zero", 0.0f, 4096.0f, 1.0f},
                            {"exponent zero", 4096.0f, 4096.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> table = flat_table(c.gain, c.peak);
    // One guard float beyond the builder's 258.
    std::vector<float> lut(inverse_tone_lut_entries + 2, 0.0f), gamma(inverse_tone_lut_entries + 2, 0.0f);
    lut.back() = gamma.back() = -7.0f;
    build_inverse_tone_lut(table.data(), table[tone_table_entries - 1], tone_levels_k,
                           inverse_tone_lut_entries, lut.data());
    build_gamma_inverse_tone_lut(table.data(), table[tone_table_entries - 1], c.exponent, tone_levels_k,
                                 inverse_tone_lut_entries, gamma.data());
    EXPECT_EQ(lut.back(), -7.0f);
    EXPECT_EQ(gamma.back(), -7.0f);
    for (std::size_t j = 0; j + 1 < lut.size(); ++j) {
      EXPECT_TRUE(std::isfinite(lut[j])) << j;
      EXPECT_TRUE(std::isfinite(gamma[j])) << j;
    }
    EXPECT_EQ(gamma[256], 1.0f);
  }
}

TEST(inverse_tone_lut, every_entry_is_written_whatever_the_segments_reach) {
  struct reach_case {
    const char* what;
    float gain, last;          // the 2048 gains and the table's last entry; the peak is 4096
    int hole_begin, hole_end;  // entries set to NaN
  };
  // A curve x -> x / 2 that ends below 1 (no segment reaches the entries above 1/2: they lie on
  // the line to the last entry, 1), and the identity with a hole of NaN gains (the segments over
  // the hole have no inverse; the next segment reaches back over it).
  const reach_case cases[] = {{"a curve that stays below 1", 2048.0f, 2048.0f, 0, 0},
                              {"a hole of NaN gains", 4096.0f, 4096.0f, 700, 1300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> table = flat_table(c.gain, c.last);
    for (int i = c.hole_begin; i < c.hole_end; ++i) table[i] = std::nanf("");
    // Buffers that hold the values of an earlier build.
    std::vector<float> lut(inverse_tone_lut_entries + 1, -7.0f), gamma(inverse_tone_lut_entries + 1, -7.0f);
    build_inverse_tone_lut(table.data(), 4096.0f, tone_levels_k, inverse_tone_lut_entries, lut.data());
    build_gamma_inverse_tone_lut(table.data(), 4096.0f, 1.0f, tone_levels_k, inverse_tone_lut_entries,
                                 gamma.data());
    // The inverse of x -> x g / P is t P / g, up to 1.
    const double slope = 4096.0 / c.gain;
    for (int j = 0; j <= 256; ++j) {
      const double expected = std::min(1.0, slope * j / 256.0);
      EXPECT_NEAR(gamma[j], expected, 2e-3) << j;
      // Below the toe (1/16) the first builder has its power curve.
      if (expected >= tone_toe_level_e) {
        EXPECT_NEAR(lut[j], expected, 2e-3) << j;
      }
      EXPECT_TRUE(lut[j] >= 0.0f && lut[j] <= 1.0f + 2e-3f) << j;
    }
  }
}

// The NV12 to float-planes unit with the tone flag: the look-up table it builds from a table of
// 2048 gains of `gain` and the last value `last` in its first run.
std::vector<float> yuv_to_rgb_lut_after(float gain, double last) {
  yuv_to_rgb_setup setup(4, 4, R"({"tone_apply": true})");
  EXPECT_EQ(setup.runner.initialise(), 0);
  std::vector<double>* slot = slot_value_doubles(read_slot_by_name(*setup.runner.context(), tone_table_slot));
  EXPECT_NE(slot, nullptr);
  if (!slot) return {};
  slot->assign(tone_table_entries, gain);
  slot->back() = last;
  EXPECT_EQ(setup.runner.run(), 0);
  auto* instance = dynamic_cast<yuv_to_rgb_instance*>(setup.runner.instance());
  EXPECT_EQ(instance->peak, 4096.0f);
  // The peak in use also stands in the table's peak entry, where the kernel reads the top level.
  EXPECT_EQ(instance->tone_table[tone_table_entries - 1], 4096.0f);
  return std::vector<float>(instance->inverse_tone_lut,
                            instance->inverse_tone_lut + inverse_tone_lut_entries);
}

TEST(yuv_to_rgb_unit, a_tone_table_without_a_normal_last_value_builds_its_look_up_table_with_the_kept_peak) {
  // Gains of half the peak: the curve x -> x / 2 up to the last node, which reads the peak entry
  // (1.0). Its inverse is 2 t up to t = 1/2 and then rises within the last node to 1.
  const std::vector<float> with_peak = yuv_to_rgb_lut_after(2048.0f, 4096.0);
  ASSERT_EQ(with_peak.size(), inverse_tone_lut_entries);
  for (int j = 8; j <= 256; ++j) EXPECT_NEAR(with_peak[j], std::min(1.0, 2.0 * j / 256.0), 5e-3) << j;
  // Below the toe level 1/16 (j < 8) a power curve through entry 7.
  for (int j = 1; j < 7; ++j) EXPECT_FLOAT_EQ(with_peak[j], std::pow(j / 7.0f, 0.5f) * with_peak[7]) << j;
  const struct {
    const char* what;
    double last;
  } cases[] = {{"zero", 0.0}, {"infinite as a float", 1e39}, {"NaN", std::nan("")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(yuv_to_rgb_lut_after(2048.0f, c.last), with_peak);
  }
}

TEST(yuv_to_rgb_unit, outputs_are_checked_for_the_pixels_the_kernel_covers_not_its_group_counts) {
  yuv_to_rgb_setup setup(8, 8, "{}");
  auto* instance = dynamic_cast<yuv_to_rgb_instance*>(setup.runner.instance());
  ASSERT_NE(instance, nullptr);
  // Work-groups of 2 x 2 pixels: 4 x 4 groups cover the 8 x 8 frame.
  instance->kernel_tile_sizes.emplace(std::string(yuv_to_rgb_kernel_name), kernel_tile_sizes{2, 2});
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  ASSERT_EQ(instance->launch.groups.groupCountX, 4u);
  // An output of as many floats as there are groups cannot take the 64 floats of the kernel.
  ASSERT_EQ(setup.outputs[1]->set_shape({4, 4}), 0);
  EXPECT_EQ(setup.runner.run(), -9);
  EXPECT_EQ(testing::status_message(-9), "a frame's memory is smaller than its shape needs");
  ASSERT_EQ(setup.outputs[1]->set_shape({8, 8}), 0);
  EXPECT_EQ(setup.runner.run(), 0);
}

}  // namespace
}  // namespace inferium::units

namespace inferium::units {
namespace {

TEST(nv12_host_frames, hold_their_chroma_plane_below_the_luma_plane) {
  unit_support::host_port frame(port_data_type{3}, {5, 6});
  EXPECT_EQ(frame.byte_size(), 30);
  EXPECT_EQ(frame.set_pixel_format(3), 0);
  // Five rows of luma and two of chroma pairs.
  EXPECT_EQ(frame.byte_size(), 42);
  EXPECT_EQ(frame.bytes().size(), 42u);
  EXPECT_EQ(frame.set_shape({4, 6}), 0);
  EXPECT_EQ(frame.byte_size(), 36);
  EXPECT_EQ(frame.set_pixel_format(0), 0);
  EXPECT_EQ(frame.byte_size(), 24);
}

TEST(colour_units_on_a_failing_device, a_kernel_that_cannot_be_made_fails_every_run_of_that_size) {
  rgb_to_yuv_setup setup(4, 4, "{}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  zeHostInjectFault("zeKernelCreate", 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(setup.runner.run(), device_failure_status);
  zeHostClearFaults();
  // Same size: the preparation is not repeated, and no kernel that was never made is launched.
  EXPECT_EQ(setup.runner.run(), device_failure_status);
  EXPECT_NE(testing::status_message(device_failure_status).find("creating kernel"), std::string::npos);
}

TEST(colour_units_on_a_failing_device, shared_memory_that_cannot_be_allocated_fails_initialise) {
  yuv_to_rgb_setup setup(4, 4, "{}");
  zeHostInjectFault("zeMemAllocShared", 2, ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(setup.runner.initialise(), device_failure_status);
  zeHostClearFaults();
  // The run reports the missing buffers instead of writing through them.
  EXPECT_EQ(setup.runner.run(), -8);
}

TEST(colour_units_on_a_failing_device, a_failing_argument_fails_the_run_and_the_next_run_recovers) {
  yuv_to_rgb_setup setup(4, 4, "{}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  testing::captured_unit_log log(4);
  zeHostInjectFault("zeKernelSetArgumentValue", 4, ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(setup.runner.run(), device_failure_status);
  zeHostClearFaults();
  bool index_logged = false;
  for (const auto& line : log.lines)
    index_logged |= line.text.find("argument 3 could not") != std::string::npos;
  EXPECT_TRUE(index_logged);
  EXPECT_EQ(setup.runner.run(), 0);
}

}  // namespace
}  // namespace inferium::units
