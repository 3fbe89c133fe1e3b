// The multi-frame merge GPU unit run through the runner on the host GPU device: merging a primary,
// a second and a third noisy frame of different gains and offsets lowers the noise measured against
// the clean frame; the gain and offset fit of an automatic run recovers known values from the sums
// of the previous run; shapes, statistics buffers and refused inputs.

#include "inferium/units/gpu/multi_frame_merge_unit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

constexpr std::int32_t u16_type = 1;

std::shared_ptr<host_port> raw_frame(int h, int w, const std::vector<std::uint16_t>& values) {
  auto port = std::make_shared<host_port>(port_data_type{u16_type}, std::vector<std::int64_t>{h, w});
  port->set_pixel_format(1);
  EXPECT_EQ(port->write_bytes(values.data(), values.size() * 2), 0);
  return port;
}

std::vector<std::uint16_t> values_of(const host_port& port) {
  const std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<std::uint16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The clean scene: a smooth ramp with a level per colour channel (2 x 2 phases), in [600, 2400].
double clean_at(int r, int c) { return 700.0 + 9.0 * r + 5.0 * c + 120.0 * (2 * (r & 1) + (c & 1)); }

struct frame_mapping {
  double gain;    // primary = gain * raw + offset
  double offset;  // in pixel values
};

// A raw frame whose mapping onto the primary is `m`, with Gaussian noise of `sigma` (after mapping).
std::vector<std::uint16_t> raw_values(int h, int w, frame_mapping m, double sigma, std::uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<std::uint16_t> out(std::size_t(h) * w);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const double mapped = clean_at(r, c) + (sigma > 0 ? rng.gaussian(sigma) : 0.0);
      out[std::size_t(r) * w + c] = static_cast<std::uint16_t>(std::lround((mapped - m.offset) / m.gain));
    }
  }
  return out;
}

// Same-channel mean of the 4 x 4 samples of each channel that land on one pixel of a plane of a
// quarter of the size: pixel (2a + p, 2b + q) averages (8a + p + 2i, 8b + q + 2j), i, j < 4.
std::vector<double> quarter_binned(int h, int w, const std::function<double(int, int)>& at) {
  std::vector<double> out(std::size_t(h / 4) * (w / 4));
  for (int r = 0; r < h / 4; ++r) {
    for (int c = 0; c < w / 4; ++c) {
      double sum = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) sum += at(8 * (r / 2) + (r & 1) + 2 * i, 8 * (c / 2) + (c & 1) + 2 * j);
      }
      out[std::size_t(r) * (w / 4) + c] = sum / 16.0;
    }
  }
  return out;
}

double rms_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

struct merge_setup {
  unit_runner runner;
  std::shared_ptr<host_port> inputs[3];
  std::vector<std::uint16_t> raw[3];
  std::map<std::string, std::shared_ptr<host_port>> outputs;
  merge_setup(int h, int w, const std::string& settings, const frame_mapping (&maps)[3], double sigma,
              bool bind_inputs = true) {
    EXPECT_EQ(runner.create(multi_frame_merge_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    const merge_frame order[3] = {merge_primary_input, merge_second_input, merge_third_input};
    for (int k = 0; k < 3; ++k) {
      raw[k] = raw_values(h, w, maps[k], sigma, 100 + k);
      inputs[k] = raw_frame(h, w, raw[k]);
      if (bind_inputs) {
        EXPECT_EQ(runner.bind_port(merge_frame_slots[order[k]], inputs[k]), 0);
      }
    }
    for (std::size_t i = merge_output; i < merge_frame_count; ++i) {
      auto port = std::make_shared<host_port>(port_data_type{u16_type}, std::vector<std::int64_t>{});
      outputs[std::string(merge_frame_slots[i])] = port;
      EXPECT_EQ(runner.bind_port(merge_frame_slots[i], port), 0);
    }
  }
  multi_frame_merge_unit& unit() { return *dynamic_cast<multi_frame_merge_unit*>(runner.instance()); }
  std::vector<double>& doubles(std::string_view name) {
    return *slot_value_doubles(read_slot_by_name(*runner.context(), name));
  }
};

// Second and third frames: mapped onto the primary by these (gain, offset); the fixed values of the
// unit in its fixed point (gain 2^10, offset 2^3).
constexpr frame_mapping identity{1.0, 0.0};
constexpr frame_mapping second_map{1.25, 40.0};
constexpr frame_mapping third_map{0.8, -24.0};

TEST(multi_frame_merge_unit, merging_three_noisy_frames_lowers_the_noise_below_every_input) {
  const int h = 64, w = 64;
  const frame_mapping maps[3] = {identity, second_map, third_map};
  merge_setup setup(h, w,
                    R"({"next_fix_gains": [1280, 1280, 1280, 1280], "next_fix_offs": [320, 320, 320, 320],
                        "fixed_channel_gain_third": [819, 819, 819, 819],
                        "fixed_channel_off_third": [-192, -192, -192, -192],
                        "third_frame_included": true, "third_frame_in_last_plane": true, "sensor_black": 64})",
                    maps, 40.0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  const host_port& merged = *setup.outputs["mergeout"];
  ASSERT_EQ(merged.shape(), (std::vector<std::int64_t>{h / 4, w / 4}));
  const std::vector<std::uint16_t> out = values_of(merged);
  const std::vector<double> merged_values(out.begin(), out.end());
  const std::vector<double> clean = quarter_binned(h, w, clean_at);
  const double merged_noise = rms_difference(merged_values, clean);
  for (int k = 0; k < 3; ++k) {
    // Each input on its own, mapped onto the primary with its true mapping and binned the same way.
    const std::vector<double> alone = quarter_binned(h, w, [&](int r, int c) {
      return maps[k].gain * setup.raw[k][std::size_t(r) * w + c] + maps[k].offset;
    });
    const double input_noise = rms_difference(alone, clean);
    EXPECT_LT(merged_noise, 0.8 * input_noise) << "input " << k;
  }
  // The reports carry the second frame's fixed values and their reciprocals (2^20 / gain).
  EXPECT_EQ(setup.doubles("reported_gain_fit"), (std::vector<double>{1280, 1280, 1280, 1280}));
  EXPECT_EQ(setup.doubles("inverse_gains"), (std::vector<double>{819, 819, 819, 819}));
  EXPECT_EQ(setup.doubles("reported_offsets"), (std::vector<double>{320, 320, 320, 320}));
}

TEST(multi_frame_merge_unit, an_automatic_run_fits_the_second_frames_gain_and_offset_from_the_previous_sums) {
  const int h = 64, w = 64;
  const frame_mapping maps[3] = {identity, second_map, identity};
  merge_setup setup(h, w, R"({"gain_fit_enabled": 1, "sensor_black": 64, "smoothing_wt": 256})", maps, 0.0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  multi_frame_merge_unit& unit = setup.unit();
  // Every scaled pixel counted once per channel: (32 x 32) / 4 pixels of each phase, all in [low, high).
  for (int c = 0; c < 4; ++c) EXPECT_EQ(unit.fit.fit1.sum_views[5][c], 256u) << c;
  *slot_value_int(read_slot_by_name(*setup.runner.context(), "manual_setting")) = 0;
  {
    // The automatic run writes a debug line per fitted channel and the adapted values.
    testing::captured_unit_log log(0);
    ASSERT_EQ(setup.runner.run(), 0);
    int fitted = 0, adapted = 0;
    for (const auto& line : log.lines) {
      if (line.level == 1 && line.text.find("fit channel") != std::string::npos) ++fitted;
      if (line.level == 0 && line.text.find("second frame gains") != std::string::npos) ++adapted;
    }
    EXPECT_EQ(fitted, 4);
    EXPECT_EQ(adapted, 1);
  }
  // primary = 1.25 raw + 40: gain 1.25 * 1024 = 1280 and offset 8 * 40 = 320 (the black level's
  // 8 * 64 plus 8 * (40 - 64)), within the rounding of the binned planes.
  const std::vector<double>& gains = setup.doubles("reported_gain_fit");
  const std::vector<double>& offsets = setup.doubles("reported_offsets");
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(gains[c], 1280, 3) << c;
    EXPECT_NEAR(offsets[c], 320, 40) << c;
    EXPECT_NEAR(unit.fit.fit1.gains[c], 1280, 3) << c;
    // Where the samples lie, the fitted line and the true one agree within four values (the fit
    // solves the squared normal equations in single precision, on binned and rounded planes).
    double mean_raw = 0;
    int count = 0;
    for (int r = c / 2; r < h; r += 2) {
      for (int x = c % 2; x < w; x += 2, ++count) mean_raw += setup.raw[1][std::size_t(r) * w + x];
    }
    mean_raw /= count;
    EXPECT_NEAR(gains[c] / 1024.0 * mean_raw + offsets[c] / 8.0, 1.25 * mean_raw + 40.0, 4.0) << c;
  }
  // A fitted gain far from the previous reciprocal leaves the fit unsettled.
  EXPECT_EQ(unit.fit.fit_settled, 0);
  EXPECT_FALSE(unit.fit.was_manual);
}

// Which reductions a run records shows in the sample counts they leave in the fits' sums.
TEST(multi_frame_merge_unit, reductions_run_for_the_fit_switch_and_the_third_frame) {
  struct reduction_case {
    const char* settings;
    std::uint64_t second_count;  // per channel in fit1's sums
    std::uint64_t third_count;   // per channel in fit2's sums
  };
  // 16 x 32 frames: 8 x 16 scaled pixels, 32 of each channel.
  const reduction_case cases[] = {
      {R"({"gain_fit_enabled": 0})", 0, 0},
      {R"({"gain_fit_enabled": 1})", 32, 0},
      {R"({"gain_fit_enabled": 0, "third_frame_included": true})", 0, 32},
      {R"({"gain_fit_enabled": 1, "third_frame_included": true})", 32, 32},
      // An automatic run before any manual one: bit depth 0 (every pixel counted), no third frame.
      {R"({"gain_fit_enabled": 1, "manual_setting": 0, "pixel_bits": 4, "third_frame_included": true})", 32,
       0},
  };
  const frame_mapping maps[3] = {identity, identity, identity};
  for (const reduction_case& c : cases) {
    merge_setup setup(16, 32, c.settings, maps, 0.0);
    ASSERT_EQ(setup.runner.initialise(), 0) << c.settings;
    ASSERT_EQ(setup.runner.run(), 0) << c.settings;
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(setup.unit().fit.fit1.sum_views[5][ch], c.second_count) << c.settings;
      EXPECT_EQ(setup.unit().fit.fit2.sum_views[5][ch], c.third_count) << c.settings;
    }
  }
}

TEST(multi_frame_merge_unit, a_zero_gain_reports_a_reciprocal_of_zero) {
  const frame_mapping maps[3] = {identity, identity, identity};
  merge_setup setup(16, 32, R"({"next_fix_gains": [0, 1024, 0, 2048], "next_fix_offs": [0, 0, 0, 0]})", maps,
                    0.0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.doubles("inverse_gains"), (std::vector<double>{0, 1024, 0, 512}));
  EXPECT_EQ(setup.doubles("reported_gain_fit"), (std::vector<double>{0, 1024, 0, 2048}));
}

TEST(multi_frame_merge_unit, a_primary_frame_without_two_extents_leaves_the_default_sizes) {
  unit_runner runner;
  ASSERT_EQ(runner.create(multi_frame_merge_key), 0);
  auto primary = std::make_shared<host_port>(port_data_type{u16_type}, std::vector<std::int64_t>{7});
  ASSERT_EQ(runner.bind_port("frame_prime", primary), 0);
  auto padded = std::make_shared<host_port>(port_data_type{u16_type}, std::vector<std::int64_t>{});
  auto merged = std::make_shared<host_port>(port_data_type{u16_type}, std::vector<std::int64_t>{});
  ASSERT_EQ(runner.bind_port("plane_padded", padded), 0);
  ASSERT_EQ(runner.bind_port("mergeout", merged), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(padded->shape(), (std::vector<std::int64_t>{1092, 1932}));
  EXPECT_EQ(merged->shape(), (std::vector<std::int64_t>{272, 482}));
  auto& unit = *dynamic_cast<multi_frame_merge_unit*>(runner.instance());
  // h = 544, w = 964: 6 x 136 + 64 = 880 rounded down to 832 rows, 16 x 61 = 976 columns.
  EXPECT_EQ(unit.statistics[0].rows, 832u);
  EXPECT_EQ(unit.statistics[0].columns, 976u);
  EXPECT_NE(unit.fit.fit1.sums_buffer, nullptr);
  EXPECT_NE(unit.fit.fit2.sums_buffer, nullptr);
}

// A run whose set-up for a new size fails half way: the next run of that size sets it up again and
// merges as a unit that met the size first does.
TEST(multi_frame_merge_unit, a_set_up_that_failed_for_a_new_size_is_repeated_by_the_next_run) {
  struct failing_case {
    const char* entry;  // the call that fails once during the set-up
    int height, width;  // the new size
  };
  // 64 x 64 needs statistics buffers of another size (allocated again); 24 x 32 only new group counts.
  const failing_case cases[] = {{"zeKernelSetGroupSize", 24, 32}, {"zeMemAllocShared", 64, 64}};
  const frame_mapping maps[3] = {identity, second_map, identity};
  const std::string settings =
      R"({"next_fix_gains": [1280, 1280, 1280, 1280], "next_fix_offs": [320, 320, 320, 320]})";
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.entry);
    merge_setup fresh(c.height, c.width, settings, maps, 20.0);
    ASSERT_EQ(fresh.runner.initialise(), 0);
    ASSERT_EQ(fresh.runner.run(), 0);

    merge_setup setup(16, 32, settings, maps, 20.0);
    ASSERT_EQ(setup.runner.initialise(), 0);
    ASSERT_EQ(setup.runner.run(), 0);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(setup.inputs[k]->set_shape({c.height, c.width}), 0);
      ASSERT_EQ(setup.inputs[k]->write_bytes(fresh.raw[k].data(), fresh.raw[k].size() * 2), 0);
    }
    zeHostInjectFault(c.entry, 1, ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_LT(setup.runner.run(), 0);
    zeHostClearFaults();
    ASSERT_EQ(setup.runner.run(), 0);
    for (std::size_t i = 0; i < setup.unit().kernels.size(); ++i) {
      EXPECT_EQ(setup.unit().kernels[i].groups.groupCountX, fresh.unit().kernels[i].groups.groupCountX) << i;
      EXPECT_EQ(setup.unit().kernels[i].groups.groupCountY, fresh.unit().kernels[i].groups.groupCountY) << i;
    }
    EXPECT_EQ(values_of(*setup.outputs["mergeout"]), values_of(*fresh.outputs["mergeout"]));
  }
}

TEST(multi_frame_merge_unit, a_refused_manual_run_takes_over_none_of_its_values) {
  const frame_mapping maps[3] = {identity, identity, identity};
  merge_setup setup(16, 32, R"({"pixel_bits": 12})", maps, 0.0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  unit_context& context = *setup.runner.context();
  *slot_value_int(read_slot_by_name(context, "fit_settled_now")) = 5;
  *slot_value_uint64(read_slot_by_name(context, "pixel_bits")) = 10;
  *slot_value_uint64(read_slot_by_name(context, "scale_factor_merged")) = 0;
  EXPECT_EQ(setup.runner.run(), -3);
  // Bit depth 12: levels 3072 and 256, level shift 12 - 12 + 2 x 2.
  EXPECT_EQ(setup.unit().bit_depth, 12);
  EXPECT_EQ(setup.unit().levels.high, 3072);
  EXPECT_EQ(setup.unit().levels.low, 256);
  EXPECT_EQ(setup.unit().scale_factor, 2);
  EXPECT_EQ(setup.unit().level_shift, 4);
  EXPECT_EQ(setup.unit().fit.fit_settled, 0);
  // With a valid scale factor the same values are taken over together.
  *slot_value_uint64(read_slot_by_name(context, "scale_factor_merged")) = 2;
  EXPECT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.unit().bit_depth, 10);
  EXPECT_EQ(setup.unit().levels.high, 768);
  EXPECT_EQ(setup.unit().levels.low, 64);
  EXPECT_EQ(setup.unit().level_shift, 2);
  EXPECT_EQ(setup.unit().fit.fit_settled, 5);
}

struct refused_case {
  const char* what;
  std::string settings;
  int height, width;
  int code;
  const char* message_part;
};

TEST(multi_frame_merge_unit, refuses_inputs_it_cannot_merge) {
  const refused_case cases[] = {
      {"bit depth above 14", R"({"pixel_bits": 15})", 16, 32, -3, "bit depth 15"},
      {"scale factor 0", R"({"scale_factor_merged": 0})", 16, 32, -3, "scale factor 0"},
      {"scale factor 17", R"({"scale_factor_merged": 17})", 16, 32, -3, "scale factor 17"},
      {"scale factor that leaves no scaled pixel", R"({"scale_factor_merged": 5})", 16, 32, -3,
       "without pixels"},
      {"frame too small for a quarter plane", "{}", 3, 32, -3, "without pixels"},
  };
  const frame_mapping maps[3] = {identity, identity, identity};
  for (const refused_case& c : cases) {
    merge_setup setup(c.height, c.width, c.settings, maps, 0.0);
    ASSERT_EQ(setup.runner.initialise(), 0) << c.what;
    EXPECT_EQ(setup.runner.run(), c.code) << c.what;
    EXPECT_NE(testing::status_message(c.code).find(c.message_part), std::string::npos)
        << c.what << ": " << testing::status_message(c.code);
  }
  {
    merge_setup setup(16, 32, "{}", maps, 0.0, false);
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_EQ(testing::status_message(-9), "a frame is absent");
  }
  {
    merge_setup setup(16, 32, "{}", maps, 0.0);
    setup.inputs[0]->set_pixel_format(3);
    ASSERT_EQ(setup.runner.initialise(), 0);
    setup.inputs[0]->set_pixel_format(3);
    EXPECT_EQ(setup.runner.run(), -6);
    EXPECT_NE(testing::status_message(-6).find("primary frame has code"), std::string::npos);
  }
  {
    // A second frame of another row stride.
    merge_setup setup(16, 32, "{}", maps, 0.0);
    auto wide = raw_frame(16, 40, std::vector<std::uint16_t>(16 * 40, 100));
    ASSERT_EQ(setup.runner.bind_port("frame_next", wide), 0);
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -6);
    EXPECT_NE(testing::status_message(-6).find("row stride 40 differs from the primary's 32"),
              std::string::npos);
  }
  {
    // An output frame of 32-bit floats cannot take the kernels' 16-bit planes.
    merge_setup setup(16, 32, "{}", maps, 0.0);
    auto floats = std::make_shared<host_port>(port_data_type{17}, std::vector<std::int64_t>{});
    ASSERT_EQ(setup.runner.bind_port("plane_qtr", floats), 0);
    ASSERT_EQ(setup.runner.initialise(), 0);
    EXPECT_EQ(setup.runner.run(), -7);
    EXPECT_NE(testing::status_message(-7).find("plane_qtr"), std::string::npos);
  }
}

// The planes of one run written out plainly: the per-channel mapping of the second frame, bins of
// the same-channel samples (rounded means of what lies inside the frame), the padded copy and the
// merged mean binned by two.
struct merge_reference {
  int H, W, span;
  std::vector<std::uint16_t> primary, second;
  std::int64_t gains[4], offsets[4];

  static int channel(int r, int c) { return 2 * (r & 1) + (c & 1); }
  std::int64_t mapped(int r, int c) const {
    const int ch = channel(r, c);
    const std::int64_t x = second[std::size_t(r) * W + c];
    return std::clamp<std::int64_t>(((x * gains[ch] + 512) >> 10) + ((offsets[ch] + 4) >> 3), 0, 65535);
  }
  // Pixel (r, c) of a plane that bins a height x width plane by `n` per channel.
  template <class At>
  static std::uint16_t bin(int r, int c, int n, int height, int width, At at) {
    std::int64_t sum = 0, count = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const int y = 2 * n * (r / 2) + (r & 1) + 2 * i, x = 2 * n * (c / 2) + (c & 1) + 2 * j;
        if (y < height && x < width) {
          sum += at(y, x);
          ++count;
        }
      }
    }
    return static_cast<std::uint16_t>(count == 0 ? 0 : (sum + count / 2) / count);
  }
  template <class At>
  static std::vector<std::uint16_t> plane(int rows, int columns, At at) {
    std::vector<std::uint16_t> out(std::size_t(rows) * columns);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) out[std::size_t(r) * columns + c] = at(r, c);
    }
    return out;
  }
  int h() const { return H / span; }
  int w() const { return W / span; }
  std::int64_t raw_primary(int r, int c) const { return primary[std::size_t(r) * W + c]; }
  std::int64_t raw_second(int r, int c) const { return second[std::size_t(r) * W + c]; }

  std::vector<std::uint16_t> padded() const {
    return plane(H + 4, W + 4, [&](int r, int c) {
      return static_cast<std::uint16_t>(
          raw_primary(std::clamp(r - 2, 0, H - 1), std::clamp(c - 2, 0, W - 1)));
    });
  }
  std::vector<std::uint16_t> full_mapped() const {
    return plane(H, W, [&](int r, int c) { return static_cast<std::uint16_t>(mapped(r, c)); });
  }
  std::vector<std::uint16_t> scaled_primary() const {
    return plane(h(), w(), [&](int r, int c) {
      return bin(r, c, span, H, W, [&](int y, int x) { return raw_primary(y, x); });
    });
  }
  std::vector<std::uint16_t> scaled_mapped() const {
    return plane(h(), w(), [&](int r, int c) {
      return bin(r, c, span, H, W, [&](int y, int x) { return mapped(y, x); });
    });
  }
  std::vector<std::uint16_t> scaled_raw() const {
    return plane(h(), w(), [&](int r, int c) {
      return bin(r, c, span, H, W, [&](int y, int x) { return raw_second(y, x); });
    });
  }
  std::vector<std::uint16_t> quarter() const {
    return plane(H / 4, W / 4, [&](int r, int c) {
      return bin(r, c, 4, H, W, [&](int y, int x) { return mapped(y, x); });
    });
  }
  // Without a third frame the last plane is the primary's scaled plane again.
  std::vector<std::uint16_t> merged() const {
    const std::vector<std::uint16_t> p = scaled_primary(), a = scaled_mapped();
    const int sw = w();
    return plane(h() / 2, w() / 2, [&](int r, int c) {
      return bin(r, c, 2, h(), sw, [&](int y, int x) {
        const std::size_t i = std::size_t(y) * sw + x;
        return (std::int64_t{p[i]} + a[i] + p[i] + 1) / 3;
      });
    });
  }
};

struct merge_size {
  int height, width, scale_factor;
};

class multi_frame_merge_sizes : public ::testing::TestWithParam<merge_size> {};

// The unit's default frame (1928 x 1088), a 12 x 32 frame and a frame of odd height, at scale factors
// 1 and 2: frame sizes that the kernels' tiles do not fill and scaled planes of the full size.
TEST_P(multi_frame_merge_sizes, every_plane_matches_the_plain_computation) {
  const merge_size size = GetParam();
  const frame_mapping maps[3] = {identity, second_map, identity};
  merge_setup setup(size.height, size.width,
                    R"({"scale_factor_merged": )" + std::to_string(size.scale_factor) +
                        R"(, "next_fix_gains": [1100, 900, 1024, 1300], "next_fix_offs": [16, -8, 0, 40]})",
                    maps, 30.0);
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0) << testing::status_message(-3);
  merge_reference expected{size.height,    size.width,   1 << (size.scale_factor - 1),
                           setup.raw[0],   setup.raw[1], {1100, 900, 1024, 1300},
                           {16, -8, 0, 40}};
  const int h = expected.h(), w = expected.w();
  const std::pair<const char*, std::vector<std::int64_t>> shapes[] = {
      {"mergeout", {h / 2, w / 2}}, {"plane_padded", {size.height + 4, size.width + 4}},
      {"plane_scaled", {h, w}},     {"next_mapped", {size.height, size.width}},
      {"next_scaled", {h, w}},      {"plane_qtr", {size.height / 4, size.width / 4}},
      {"next_raw_scale", {h, w}}};
  for (const auto& [name, shape] : shapes) EXPECT_EQ(setup.outputs[name]->shape(), shape) << name;
  EXPECT_EQ(values_of(*setup.outputs["plane_padded"]), expected.padded());
  EXPECT_EQ(values_of(*setup.outputs["plane_scaled"]), expected.scaled_primary());
  EXPECT_EQ(values_of(*setup.outputs["next_mapped"]), expected.full_mapped());
  EXPECT_EQ(values_of(*setup.outputs["next_scaled"]), expected.scaled_mapped());
  EXPECT_EQ(values_of(*setup.outputs["next_raw_scale"]), expected.scaled_raw());
  EXPECT_EQ(values_of(*setup.outputs["plane_qtr"]), expected.quarter());
  EXPECT_EQ(values_of(*setup.outputs["mergeout"]), expected.merged());
}

INSTANTIATE_TEST_SUITE_P(frame_sizes, multi_frame_merge_sizes,
                         ::testing::Values(merge_size{1088, 1928, 2}, merge_size{1088, 1928, 1},
                                           merge_size{12, 32, 2}, merge_size{12, 32, 1},
                                           merge_size{13, 30, 2}, merge_size{13, 30, 1}),
                         [](const ::testing::TestParamInfo<merge_size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_scale_" + std::to_string(info.param.scale_factor);
                         });

}  // namespace
}  // namespace inferium::units
