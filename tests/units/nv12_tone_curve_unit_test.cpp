// The NV12 tone-curve GPU unit through the runner: a neutral table keeps the frame, the matrices
// and parameters as the kernel receives them, the tone table's checks and a failing argument.

#include "inferium/units/gpu/nv12_tone_curve_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "inferium/units/gpu/colour_conversion_units.hpp"
#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

std::string table_setting(std::size_t count, double gain, double last) {
  std::ostringstream text;
  text << "[";
  for (std::size_t i = 0; i < count; ++i) text << (i ? "," : "") << (i + 1 == count ? last : gain);
  text << "]";
  return text.str();
}

struct tone_setup {
  unit_runner runner;
  std::shared_ptr<host_port> in, out;
  std::vector<std::uint8_t> nv12;
  tone_setup(std::int64_t h, std::int64_t w, const std::string& settings) {
    EXPECT_EQ(runner.create(tone_curve_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    in = std::make_shared<host_port>(port_data_type{3}, std::vector<std::int64_t>{h, w});
    in->set_pixel_format(3);
    nv12.resize(in->byte_size());
    cv_like_fill(h, w);
    EXPECT_EQ(in->write_bytes(nv12.data(), nv12.size()), 0);
    out = std::make_shared<host_port>(port_data_type{3}, std::vector<std::int64_t>{});
    EXPECT_EQ(runner.bind_port(input_frame_slot, in), 0);
    EXPECT_EQ(runner.bind_port(output_frame_slot, out), 0);
  }
  // Luma in [60, 200) and chroma in [110, 146): colours inside the RGB cube.
  void cv_like_fill(std::int64_t h, std::int64_t w) {
    for (std::int64_t i = 0; i < h * w; ++i) nv12[i] = static_cast<std::uint8_t>(60 + (i * 37) % 140);
    for (std::size_t i = h * w; i < nv12.size(); ++i)
      nv12[i] = static_cast<std::uint8_t>(110 + (i * 11) % 36);
  }
  tone_curve_instance& instance() { return *dynamic_cast<tone_curve_instance*>(runner.instance()); }
};

TEST(nv12_tone_curve_unit, a_table_of_unit_gain_with_the_default_matrices_keeps_the_frame) {
  tone_setup setup(
      6, 10, R"({"colour_offsets": [0, 128, 128], "tone_lut": )" + table_setting(2049, 4096, 4096) + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  const std::vector<std::uint8_t> out = setup.out->bytes();
  ASSERT_EQ(out.size(), setup.nv12.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], setup.nv12[i], 1) << i;
  // The normalisation changes nothing of the defaults.
  EXPECT_EQ(setup.instance().to_yuv, bt709_rgb_to_yuv);
  EXPECT_EQ(setup.instance().to_rgb, bt709_yuv_to_rgb);
  EXPECT_EQ(setup.instance().offsets[1], 128);
}

TEST(nv12_tone_curve_unit, matrices_are_normalised_and_parameters_scaled) {
  tone_setup setup(4, 4, R"({"yuv_rgb_matrix": [2, 0, 2, 2, 0, 2, 2, 0, 2], "b": 255, "c": 0})");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  const colour_matrix expected{1, 0, 1, 1, 0, 1, 1, 0, 1};
  EXPECT_EQ(setup.instance().to_rgb, expected);
  EXPECT_EQ(setup.instance().first_scaled, 1.0f);
  EXPECT_EQ(setup.instance().second_scaled, 0.0f);
  EXPECT_EQ(setup.instance().inverse_tone_lut[0], 0.0f);
  EXPECT_EQ(setup.instance().inverse_tone_lut[256], 1.0f);
}

TEST(nv12_tone_curve_unit, tone_tables_of_another_count_or_without_a_normal_peak_keep_the_peak) {
  {
    testing::captured_unit_log log(4);
    tone_setup setup(4, 4, R"({"tone_lut": )" + table_setting(2048, 1000, 1000) + "}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    ASSERT_EQ(setup.runner.run(), 0);
    EXPECT_EQ(setup.instance().peak, 4096.0f);
    EXPECT_EQ(setup.instance().tone_table[5], 0.0f);
    bool logged = false;
    for (const auto& line : log.lines) logged |= line.text.find("2049") != std::string::npos;
    EXPECT_TRUE(logged);
  }
  tone_setup setup(4, 4, R"({"tone_lut": )" + table_setting(2049, 1000, 0) + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.instance().tone_table[5], 1000.0f);
  EXPECT_EQ(setup.instance().peak, 4096.0f);
  // The peak also follows the table, in the float the buffer keeps for it.
  EXPECT_EQ(setup.instance().tone_table[2049], 4096.0f);
}

// The look-up table that the unit builds in its first run from 2048 gains of `gain` and the last
// value `last`, with the exponent 1.
std::vector<float> tone_curve_lut_after(float gain, double last) {
  tone_setup setup(4, 4, R"({"tone_gamma_exp100": 100})");
  EXPECT_EQ(setup.runner.initialise(), 0);
  std::vector<double>* slot = slot_value_doubles(read_slot_by_name(*setup.runner.context(), "tone_lut"));
  EXPECT_NE(slot, nullptr);
  if (!slot) return {};
  slot->assign(tone_table_entries, gain);
  slot->back() = last;
  EXPECT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.instance().peak, 4096.0f);
  EXPECT_EQ(setup.instance().tone_table[tone_table_entries - 1], 4096.0f);
  const float* lut = setup.instance().inverse_tone_lut;
  return std::vector<float>(lut, lut + inverse_tone_lut_entries);
}

TEST(nv12_tone_curve_unit,
     a_tone_table_without_a_normal_last_value_builds_its_look_up_table_with_the_kept_peak) {
  // Gains of half the peak: the curve x -> x / 2 up to the last node, which reads the peak entry
  // (1.0); its inverse is 2 t up to t = 1/2 and rises within the last node to 1. Entries that no
  // segment reaches are never left as the buffer held them.
  const std::vector<float> with_peak = tone_curve_lut_after(2048.0f, 4096.0);
  ASSERT_EQ(with_peak.size(), inverse_tone_lut_entries);
  for (int j = 0; j <= 256; ++j) EXPECT_NEAR(with_peak[j], std::min(1.0, 2.0 * j / 256.0), 5e-3) << j;
  const struct {
    const char* what;
    double last;
  } cases[] = {{"zero", 0.0}, {"infinite as a float", 1e39}, {"NaN", std::nan("")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tone_curve_lut_after(2048.0f, c.last), with_peak);
  }
}

TEST(nv12_tone_curve_unit, a_size_change_prepares_the_kernel_again) {
  tone_setup setup(1080, 1920, "{}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.instance().launch.groups.groupCountX, 1920u);
  EXPECT_EQ(setup.instance().launch.groups.groupCountY, 1080u);
  ASSERT_EQ(setup.in->set_shape({720, 1280}), 0);
  ASSERT_EQ(setup.out->set_shape({720, 1280}), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.instance().launch.groups.groupCountX, 1280u);
  EXPECT_EQ(setup.instance().prepared_height, 720u);
}

TEST(nv12_tone_curve_unit, the_output_is_checked_for_the_pixels_the_kernel_covers_not_its_group_counts) {
  tone_setup setup(8, 8, "{}");
  // Work-groups of 2 x 2 pixels: 4 x 4 groups cover the 8 x 8 frame.
  setup.instance().kernel_tile_sizes.emplace(std::string(tone_curve_kernel_name), kernel_tile_sizes{2, 2});
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  ASSERT_EQ(setup.instance().launch.groups.groupCountX, 4u);
  // An output of one pixel per group is smaller than what the kernel writes.
  ASSERT_EQ(setup.out->set_shape({4, 4}), 0);
  EXPECT_EQ(setup.runner.run(), -9);
  EXPECT_EQ(testing::status_message(-9), "a frame's memory is smaller than its shape needs");
}

TEST(nv12_tone_curve_unit, a_failing_argument_is_logged_with_its_index_and_fails_the_run) {
  tone_setup setup(4, 4, "{}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  testing::captured_unit_log log(0);
  // Arguments 0 and 1 are set one by one, then the chain from 2: argument 7 is the eighth call.
  zeHostInjectFault("zeKernelSetArgumentValue", 8, ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(setup.runner.run(), device_failure_status);
  zeHostClearFaults();
  bool index_logged = false, line_logged = false;
  for (const auto& line : log.lines) {
    index_logged |= line.text.find("kernel argument 7 could not be set") != std::string::npos;
    line_logged |= line.text.find("line 205") != std::string::npos;
  }
  EXPECT_TRUE(index_logged);
  EXPECT_TRUE(line_logged);
  // The next run records and runs again.
  EXPECT_EQ(setup.runner.run(), 0);
}

TEST(nv12_tone_curve_unit, refuses_inputs_that_are_not_nv12_or_lack_extents) {
  tone_setup setup(4, 4, "{}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  setup.in->set_pixel_format(17);
  EXPECT_EQ(setup.runner.run(), -6);
  setup.in->set_pixel_format(3);
  ASSERT_EQ(setup.in->set_shape({16}), 0);
  EXPECT_EQ(setup.runner.run(), -6);
}

}  // namespace
}  // namespace inferium::units
