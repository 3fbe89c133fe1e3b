// The NV12 and float-frame GPU unit through the runner: the output takes the input's shape, the
// radial gain matches its formula, the group counts follow the output's size and the frames are
// checked.

#include "inferium/units/gpu/nv12_float_gain_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "inferium/units/gpu/colour_conversion_units.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

std::shared_ptr<host_port> nv12_port(std::int64_t h, std::int64_t w) {
  auto port = std::make_shared<host_port>(port_data_type{3}, std::vector<std::int64_t>{h, w});
  port->set_pixel_format(3);
  return port;
}

struct gain_setup {
  unit_runner runner;
  std::shared_ptr<host_port> in, out, gain;
  std::vector<std::uint8_t> nv12;
  gain_setup(std::int64_t h, std::int64_t w, float strength) {
    EXPECT_EQ(runner.create(nv12_float_gain_key), 0);
    in = nv12_port(h, w);
    nv12.resize(in->byte_size());
    for (std::size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<std::uint8_t>((i * 37 + 11) % 251);
    EXPECT_EQ(in->write_bytes(nv12.data(), nv12.size()), 0);
    out = std::make_shared<host_port>(port_data_type{3}, std::vector<std::int64_t>{});
    gain = std::make_shared<host_port>(port_data_type{17}, std::vector<std::int64_t>{1, 1});
    gain->set_pixel_format(17);
    EXPECT_EQ(gain->write_bytes(&strength, sizeof strength), 0);
    EXPECT_EQ(runner.bind_port(input_frame_slot, in), 0);
    EXPECT_EQ(runner.bind_port(output_frame_slot, out), 0);
    EXPECT_EQ(runner.bind_port(nv12_float_gain_float_slot, gain), 0);
    EXPECT_EQ(runner.initialise(), 0);
  }
  nv12_float_gain_instance& instance() { return *dynamic_cast<nv12_float_gain_instance*>(runner.instance()); }
};

TEST(nv12_float_gain_unit, an_unshaped_output_takes_the_input_and_gets_the_radial_gain) {
  const int h = 12, w = 20;
  gain_setup setup(h, w, 0.25f);
  ASSERT_EQ(setup.runner.run(), 0);
  ASSERT_EQ(setup.out->shape(), (std::vector<std::int64_t>{h, w}));
  EXPECT_EQ(setup.out->pixel_format(), 3);
  const std::vector<std::uint8_t> out = setup.out->bytes();
  ASSERT_EQ(out.size(), setup.nv12.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double px = (x + 0.5) * 2.0 / w - 1, py = (y + 0.5) * 2.0 / h - 1;
      const double expected = std::min(255.0, setup.nv12[y * w + x] * (1 + 0.25 * (px * px + py * py)));
      ASSERT_NEAR(out[y * w + x], expected, 0.5 + 1e-3) << x << "," << y;
    }
  }
  EXPECT_TRUE(std::equal(out.begin() + h * w, out.end(), setup.nv12.begin() + h * w));
}

TEST(nv12_float_gain_unit, group_counts_cover_the_output_in_eight_by_eight_tiles) {
  struct size_case {
    std::int64_t h, w;
    std::uint32_t groups_x, groups_y;
  };
  for (const auto& c : {size_case{1080, 1920, 240, 135}, size_case{1081, 1921, 241, 136}}) {
    gain_setup setup(c.h, c.w, 0.0f);
    ASSERT_EQ(setup.runner.run(), 0);
    EXPECT_EQ(setup.instance().launch.groups.groupCountX, c.groups_x);
    EXPECT_EQ(setup.instance().launch.groups.groupCountY, c.groups_y);
    EXPECT_EQ(setup.instance().launch.groups.groupCountZ, 1u);
    // A strength of 0 leaves the frame as it was.
    EXPECT_EQ(setup.out->bytes(), setup.nv12);
  }
}

TEST(nv12_float_gain_unit, the_kernel_is_obtained_once_and_resizes_only_recompute_the_counts) {
  gain_setup setup(16, 16, 0.0f);
  ASSERT_EQ(setup.runner.run(), 0);
  ze_kernel_handle_t kernel = setup.instance().launch.kernel;
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(setup.runner.run(), 0);
  // A new size for input and output: the same kernel, new counts.
  ASSERT_EQ(setup.in->set_shape({32, 48}), 0);
  ASSERT_EQ(setup.out->set_shape({32, 48}), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(setup.instance().launch.kernel, kernel);
  EXPECT_EQ(setup.instance().launch.groups.groupCountX, 6u);
  EXPECT_EQ(setup.instance().launch.groups.groupCountY, 4u);
  EXPECT_FLOAT_EQ(setup.instance().pitch_x, 2.0f / 48);
}

TEST(nv12_float_gain_unit, refuses_outputs_of_another_shape_or_format_and_empty_float_frames) {
  {
    gain_setup setup(8, 8, 0.0f);
    ASSERT_EQ(setup.out->set_shape({8, 10}), 0);
    setup.out->set_pixel_format(3);
    EXPECT_EQ(setup.runner.run(), -9);
  }
  {
    gain_setup setup(8, 8, 0.0f);
    setup.in->set_pixel_format(0);
    EXPECT_EQ(setup.runner.run(), -9);
  }
  {
    // A float frame of any size is accepted, but one without a value leaves the kernel nothing to read.
    gain_setup setup(8, 8, 0.0f);
    ASSERT_EQ(setup.gain->set_shape({0, 4}), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_NE(testing::status_message(-9).find("smaller"), std::string::npos);
  }
}

}  // namespace
}  // namespace inferium::units
