// The adaptive-levels control loop, the engine-result clamp and the reciprocals: hand-worked
// steps, the mended edges (scale shifts outside 0..31, a zero divisor, wide intermediates) and the
// exact-integer model over random states.

#include "inferium/units/gpu/adaptive_levels_control.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "tests/gpu_unit_maths/python_model.hpp"

namespace inferium::units {
namespace {

levels_control_state state_of(std::int32_t s, std::int32_t update_b, std::int32_t headroom,
                              std::int32_t smoothed, std::int32_t gain, std::int32_t offset) {
  levels_control_state state;
  state.scale_shift = s;
  state.update_b = update_b;
  state.headroom_factor = headroom;
  state.smoothed_level = smoothed;
  state.gain = gain;
  state.offset = offset;
  return state;
}

TEST(levels_control_loop, one_step_worked_by_hand) {
  // Levels all 0: n = m = 31. s = 17 gives t = 0, so the shifts keep their values:
  // e = 31 * 4096 = 126976, g = min(31, 29) * 4096 = 118784, f = 1 + 17 - 5 = 13,
  // h = (4096 + 126976) >> 13 = 16, w = 0 + ((4 * 256 + 2) >> 2) = 256,
  // b' = 126976, o' = 118784, o'' = min(118784, (126976 * 128 + 64) >> 7 = 126976) = 118784,
  // gain = 32768 / 8192 = 4; offset and smoothed level clamp to 4095.
  auto state = state_of(17, 0, 128, 0, 0, 0);
  ASSERT_EQ(update_control_values(state, channel_levels{}), 0);
  EXPECT_EQ(state.gain, 4);
  EXPECT_EQ(state.offset, 4095);
  EXPECT_EQ(state.smoothed_level, 4095);
}

TEST(levels_control_loop, first_channels_above_the_thresholds_choose_n_and_m) {
  // levels[0] > 2048: n = 0, m = 0 and g uses min(0, -2) = -2. With s = 17: e = 0 - 100 = -100,
  // g = -8192, f = 0 + 12 = 12, h = (2048 + 100) >> 12 = 0, w = 64 (update_b) + ((0 + 2) >> 2) = 64,
  // b' = 100 + ((-6400 + 128) >> 8) = 100 - 25 = 75, o' = 0 + ((-8192 * 64 + 128) >> 8) = -2048,
  // o'' = min(-2048, (75 * 128 + 64) >> 7 = 75) = -2048, gain = 32768 / 2123 = 15.
  channel_levels levels{};
  levels[0] = 3000;
  auto state = state_of(17, 64, 128, 100, 0, 0);
  ASSERT_EQ(update_control_values(state, levels), 0);
  EXPECT_EQ(state.gain, 15);
  EXPECT_EQ(state.offset, -2048);
  EXPECT_EQ(state.smoothed_level, 75);
}

TEST(levels_control_loop, a_zero_divisor_keeps_the_previous_gain) {
  // e = 0 and update_b 0 give w = 0: b' = 126976 (the smoothed level), o' = 200000,
  // o'' = min(200000, b') = b', so b' - o'' = 0.
  auto state = state_of(17, 0, 128, 126976, 77, 200000);
  ASSERT_EQ(update_control_values(state, channel_levels{}), 0);
  EXPECT_EQ(state.gain, 77);
  EXPECT_EQ(state.offset, 4095);
  EXPECT_EQ(state.smoothed_level, 4095);
}

TEST(levels_control_loop, scale_shifts_outside_0_to_31_are_refused) {
  for (const std::int64_t s :
       {std::int64_t{-1}, std::int64_t{32}, std::int64_t{40}, std::int64_t{INT32_MIN}}) {
    EXPECT_EQ(check_scale_shift(s), -3) << s;
    auto state = state_of(static_cast<std::int32_t>(s), 10, 20, 30, 40, 50);
    EXPECT_EQ(update_control_values(state, channel_levels{}), -3) << s;
    EXPECT_EQ(state.smoothed_level, 30);
    EXPECT_EQ(state.gain, 40);
    EXPECT_EQ(state.offset, 50);
  }
  EXPECT_EQ(check_scale_shift(0), 0);
  EXPECT_EQ(check_scale_shift(31), 0);
}

TEST(levels_control_loop, results_stay_in_range_for_extreme_states) {
  // Slot values at the ends of int32 overflow 32-bit products; the loop still lands in range.
  for (const std::int32_t s : {0, 5, 17, 31})
    for (const std::int32_t extreme : {INT32_MIN, INT32_MAX}) {
      auto state = state_of(s, extreme, extreme, extreme, 0, extreme);
      channel_levels levels;
      levels.fill(extreme);
      ASSERT_EQ(update_control_values(state, levels), 0);
      EXPECT_GE(state.gain, 0);
      EXPECT_LE(state.gain, 1023);
      EXPECT_GE(state.offset, -4096);
      EXPECT_LE(state.offset, 4095);
      EXPECT_GE(state.smoothed_level, 0);
      EXPECT_LE(state.smoothed_level, 4095);
    }
}

TEST(levels_control_loop, matches_the_exact_integer_model) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::int32_t> shift(0, 31), level(0, 4095), small(-300, 600),
      wide(INT32_MIN, INT32_MAX);
  std::string body;
  std::vector<levels_control_state> got;
  for (int i = 0; i < 300; ++i) {
    const bool extreme = i % 7 == 0;
    auto pick = [&](std::uniform_int_distribution<std::int32_t>& d) {
      return extreme ? wide(random) : d(random);
    };
    channel_levels levels;
    // Levels rising with the channel, as an engine's tables do, so that n and m vary.
    const std::int32_t top = level(random);
    for (int k = 0; k < level_channel_count; ++k) levels[k] = extreme ? wide(random) : top * k / 31;
    auto state = state_of(shift(random), pick(small), pick(small), pick(level), pick(small), pick(small));
    body += "out(control_loop(" +
            testing::python_list(std::vector<std::int32_t>{state.scale_shift, state.update_b,
                                                           state.headroom_factor, state.smoothed_level,
                                                           state.gain, state.offset}) +
            ", " + testing::python_list(levels) + "))\n";
    ASSERT_EQ(update_control_values(state, levels), 0);
    got.push_back(state);
  }
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& s = got[i];
    const std::vector<double> mine{double(s.scale_shift),    double(s.update_b), double(s.headroom_factor),
                                   double(s.smoothed_level), double(s.gain),     double(s.offset)};
    EXPECT_EQ(mine, expected[i]) << "case " << i;
  }
}

TEST(level_engine_results, clamp_to_1_to_4095_and_0_below_1) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {INT32_MIN, 0}, {-5, 0}, {0, 0}, {1, 1}, {2048, 2048}, {4095, 4095}, {4096, 4095}, {INT32_MAX, 4095}};
  for (const auto& [result, level] : cases) EXPECT_EQ(level_from_engine_result(result), level) << result;
}

TEST(level_reciprocals, edges_and_the_single_precision_model) {
  channel_levels levels{};
  // 0 -> 0; 1 -> R clamped to 4095; 4095 -> 256.06 -> 256; 256 -> 4096 -> 4095; a negative level
  // and R / 2^21 = 0.5 (rounded away from zero to 1) and R / (2^21 + 2) (below 0.5, 0).
  const std::int32_t picked[] = {0, 1, 4095, 256, -7, 2097152, 2097154, 3};
  const std::int32_t expected_picked[] = {0, 4095, 256, 4095, 0, 1, 0, 4095};
  std::mt19937 random(5);
  std::uniform_int_distribution<std::int32_t> level(-100, 70000);
  for (int i = 0; i < level_channel_count; ++i) levels[i] = i < 8 ? picked[i] : level(random);
  const auto got = level_reciprocals(levels);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected_picked[i]) << picked[i];
  const auto expected =
      testing::run_python_model("out(level_reciprocals(" + testing::python_list(levels) + "))\n");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(std::vector<double>(got.begin(), got.end()), expected[0]);
}

}  // namespace
}  // namespace inferium::units
