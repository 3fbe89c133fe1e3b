// The adaptive-levels GPU unit run through the runner on the host GPU device: a reload publishes
// the manual values and the planes follow hand-worked values, the control loop of a later run gives
// the hand-worked gain and offset, engine updates move the levels, refused inputs.

#include "inferium/units/gpu/adaptive_levels_unit.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <opencv2/core.hpp>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// Copies the port's bytes into a vector of T with memcpy, so the result doesn't depend on how the
// byte buffer is aligned. The division drops trailing bytes that don't fill a whole T.
template <class T>
std::vector<T> values_of(const host_port& port) {
  const std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Builds a JSON array that repeats one number, for example levels_json(7, 3) gives "[7, 7, 7]".
// The default of 32 is a full level array; the last test shows that a reload with 31 numbers
// leaves the levels alone.
std::string levels_json(int value, int count = 32) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(value);
  return out + "]";
}

// Holds a runner with all five ports bound but not yet initialised, so each test calls initialise
// and run itself. The ports stay shared with the map, which lets a test read an output or spoil an
// input after binding.
struct levels_setup {
  unit_runner runner;
  int h, w;
  std::vector<std::uint16_t> input, aux;
  std::map<std::string, std::shared_ptr<host_port>> ports;
  levels_setup(int height, int width, const std::string& settings) : h(height), w(width) {
    EXPECT_EQ(runner.create(adaptive_levels_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    // The fixed seed gives the same pixels in each execution, so a failing index can be
    // reproduced.
    cv::RNG rng(5);
    input.resize(std::size_t(h) * w);
    aux.resize(input.size());
    // The upper bound is exclusive, so X is at most 4095. That keeps X / 32 within the 128 curve
    // entries, and X / 64 at 63 or less, which fits the bytes of levels_p.
    for (auto& v : input) v = static_cast<std::uint16_t>(rng.uniform(0, 4096));
    // The second frame uses the full 16 bits, so Y / 16 can reach 4095 and the limit of 255 on
    // levels_q is exercised.
    for (auto& v : aux) v = static_cast<std::uint16_t>(rng.uniform(0, 65536));
    for (auto [name, values] : {std::pair{"frame_in", &input}, std::pair{"frame_aux", &aux}}) {
      auto port = std::make_shared<host_port>(port_data_type{1}, std::vector<std::int64_t>{h, w});
      port->set_pixel_format(1);
      EXPECT_EQ(port->write_bytes(values->data(), values->size() * 2), 0);
      ports[name] = port;
      EXPECT_EQ(runner.bind_port(name, port), 0);
    }
    for (auto [name, type] :
         {std::pair{"levels_out_frame", 1}, std::pair{"levels_p", 0}, std::pair{"levels_q", 0}}) {
      // The outputs start without extents; the run has to give them their shape, which the first
      // test checks.
      ports[name] = std::make_shared<host_port>(port_data_type{type}, std::vector<std::int64_t>{});
      EXPECT_EQ(runner.bind_port(name, ports[name]), 0);
    }
  }
  slot_handle slot(std::string_view name) { return read_slot_by_name(*runner.context(), name); }
  // The cast gives null unless create made an adaptive_levels_unit, so this is meant for use after
  // a successful create.
  adaptive_levels_unit& unit() { return *dynamic_cast<adaptive_levels_unit*>(runner.instance()); }
};

TEST(adaptive_levels_unit, a_reload_publishes_the_manual_values_and_the_kernel_writes_its_planes) {
  const int h = 12, w = 40;
  levels_setup setup(
      h, w,
      std::string(R"({"reload_request": 1, "manual_gain_for_stage": 700, "manual_offset_stages": -30,
                                     "d_ml": )") +
          levels_json(1024) + R"(, "d_ml_states": )" + levels_json(0) + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(*slot_value_double(setup.slot("levels_gain_for_three_stage")), 700.0);
  EXPECT_EQ(*slot_value_double(setup.slot("levels_offset_three_stages")), -30.0);
  // The output has one extra row above and below and eight extra columns on each side: 12 x 40
  // becomes 14 x 56. Pixel (0, 0) therefore stands at index 1 * 56 + 8 = 64.
  ASSERT_EQ(setup.ports["levels_out_frame"]->shape(), (std::vector<std::int64_t>{h + 2, w + 16}));
  ASSERT_EQ(setup.ports["levels_p"]->shape(), (std::vector<std::int64_t>{h, w}));
  const auto p = values_of<std::uint8_t>(*setup.ports["levels_p"]);
  const auto q = values_of<std::uint8_t>(*setup.ports["levels_q"]);
  const auto z = values_of<std::uint16_t>(*setup.ports["levels_out_frame"]);
  // Levels of 1024: reciprocals 2^20 / 1024 = 1024, so P = X * 1024 / 2^16 = X / 64; Q = Y / 16.
  const auto* curve = reinterpret_cast<const std::int32_t*>(setup.unit().engine.table_value());
  ASSERT_NE(curve, nullptr);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      ASSERT_EQ(p[i], setup.input[i] / 64) << i;
      // Integer division comes before the limit: Y = 5000 gives 312 and is written as 255, while Y
      // = 100 gives 6.
      ASSERT_EQ(q[i], std::min(setup.aux[i] / 16, 255)) << i;
      // The output is the engine's curve at X, one entry per 32 values, linearly between entries.
      const int v = setup.input[i], k = v / 32;
      // The last entry has no successor and serves as its own, so the curve is flat for X from
      // 4064 to 4095.
      const long next = k + 1 < 128 ? curve[k + 1] : curve[127];
      // X = 100 gives k = 3 and a remainder of 4, so 4/32 of the step from entry 3 to entry 4 is
      // added. Rounding is downwards, not towards zero, which matters where the curve falls: a
      // step of -1 gives -0.125 and so -1.
      const long expected = curve[k] + static_cast<long>(std::floor((next - curve[k]) * (v % 32) / 32.0));
      ASSERT_EQ(z[(y + 1) * (w + 16) + x + 8], std::clamp<long>(expected, 0, 65535)) << i;
    }
  }
  // The margin is not written.
  for (int x = 0; x < w + 16; ++x) EXPECT_EQ(z[x], 0);
}

TEST(adaptive_levels_unit, the_control_loop_of_a_later_run_gives_the_hand_worked_values) {
  // Levels all at most 1024 give n = m = 31. With s = 5 (t = 12): e = 31, g = 29, f = 1, h = 16,
  // w = 256; b' = 31, o' = 29, o'' = min(29, (31 * 64 + 64) >> 7 = 16) = 16; gain = 32768 / 15 = 2184
  // clamped to 1023, offset 16.
  levels_setup setup(8, 16,
                     std::string(R"({"reload_request": 1, "automatic_levels_enabled": 1, "scale_bits": 5,
                                     "headroom_factor_of_offsets": 64, "d_ml": )") +
                         levels_json(800) + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  // This run performs the reload. The request stays at 1 until the test clears it, and the values
  // checked below are those after the run that follows.
  ASSERT_EQ(setup.runner.run(), 0);
  *slot_value_int(setup.slot("reload_request")) = 0;
  ASSERT_EQ(setup.runner.run(), 0);
  EXPECT_EQ(*slot_value_double(setup.slot("levels_gain_for_three_stage")), 1023.0);
  EXPECT_EQ(*slot_value_double(setup.slot("levels_offset_three_stages")), 16.0);
  EXPECT_EQ(setup.unit().smoothed_level, 31);
}

TEST(adaptive_levels_unit, engine_updates_move_the_levels_toward_the_measurement_run_by_run) {
  levels_setup setup(
      8, 16,
      std::string(R"({"reload_request": 1, "update_level": 3000, "update_speed": 200, "d_ml": )") +
          levels_json(1000) + "}");
  ASSERT_EQ(setup.runner.initialise(), 0);
  ASSERT_EQ(setup.runner.run(), 0);
  *slot_value_int(setup.slot("reload_request")) = 0;
  ASSERT_EQ(setup.runner.run(), 0);
  // The engine's channels start from 0 and rise toward the measured 3000 with every run.
  const channel_levels first = setup.unit().levels;
  // Exactly one run lies between the two copies. They must be copies, because the unit's own
  // levels change with this run.
  ASSERT_EQ(setup.runner.run(), 0);
  const channel_levels second = setup.unit().levels;
  // Only the direction and the bound are checked, not the size of a step: each channel must rise
  // strictly in both runs and may reach 3000 but not pass it.
  for (int i = 0; i < level_channel_count; ++i) {
    EXPECT_GT(first[i], 0) << i;
    EXPECT_GT(second[i], first[i]) << i;
    EXPECT_LE(second[i], 3000) << i;
  }
  for (std::int32_t flag : setup.unit().channel_flags) EXPECT_TRUE(flag == 0 || flag == 1);
}

TEST(adaptive_levels_unit, refuses_bad_reloads_and_frames) {
  {
    // A scale shift past the word is refused; a level array of 31 numbers leaves the levels.
    levels_setup setup(
        8, 16, std::string(R"({"reload_request": 1, "scale_bits": 40, "d_ml": )") + levels_json(7) + "}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    // Initialise accepts the settings; the shift of 40 is refused only when the run carries out
    // the reload.
    EXPECT_EQ(setup.runner.run(), -3);
    EXPECT_NE(testing::status_message(-3).find("scale shift 40"), std::string::npos);
    *slot_value_uint64(setup.slot("scale_bits")) = 3;
    // The request is still 1, so the next run reloads again, now with a valid shift and an array
    // one number short.
    slot_value_doubles(setup.slot("d_ml"))->resize(31);
    ASSERT_EQ(setup.runner.run(), 0);
    // The levels are still zero. A 7 here would mean that the refused reload or the short array
    // had been stored.
    EXPECT_EQ(setup.unit().levels, channel_levels{});
    // The short array doesn't stop the rest of the reload: the new shift is taken.
    EXPECT_EQ(setup.unit().scale_shift, 3);
  }
  {
    unit_runner runner;
    ASSERT_EQ(runner.create(adaptive_levels_key), 0);
    ASSERT_EQ(runner.initialise(), 0);
    EXPECT_EQ(runner.run(), -9);
    EXPECT_EQ(testing::status_message(-9), "a frame is absent");
  }
  {
    levels_setup setup(8, 16, "{}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    // The format is changed after initialise, so it is the run that has to notice it.
    setup.ports["frame_in"]->set_pixel_format(3);
    EXPECT_EQ(setup.runner.run(), -6);
    EXPECT_EQ(testing::status_message(-6), "frame_in must have code 1");
  }
  {
    levels_setup setup(8, 16, "{}");
    ASSERT_EQ(setup.runner.initialise(), 0);
    // 128 is 8 x 16, so the pixel count still fits and only the number of extents is wrong.
    ASSERT_EQ(setup.ports["frame_in"]->set_shape({128}), 0);
    EXPECT_EQ(setup.runner.run(), -9);
    EXPECT_EQ(testing::status_message(-9), "frame_in needs two extents");
  }
}

}  // namespace
}  // namespace inferium::units
