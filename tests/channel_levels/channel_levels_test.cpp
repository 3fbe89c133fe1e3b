// The channel level engine: updates toward measurements, holding settled channels, the tables of
// execute, argument checks, and its C entry points as a unit finds them by name.

#include "inferium/units/gpu/channel_levels_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct engine_deleter {
  void operator()(channel_level_engine* engine) const { channel_levels_destroy(engine); }
};
using engine_ptr = std::unique_ptr<channel_level_engine, engine_deleter>;

engine_ptr make_engine(int32_t count, const channel_levels_parameters& parameters) {
  return engine_ptr(channel_levels_create(count, &parameters));
}

// One update of channel 0; returns the new level.
int32_t update(channel_level_engine* engine, int32_t a, int32_t b, int32_t& flag, int32_t channel = 0) {
  EXPECT_EQ(channel_levels_update_channel(engine, channel, a, b, &flag), CHANNEL_LEVELS_OK);
  return channel_levels_results(engine)[channel];
}

TEST(channel_level_updates, move_toward_the_measurement_by_the_weight) {
  channel_levels_parameters parameters{};
  parameters.response[0] = 128;  // half of each step
  parameters.response[1] = 0;    // 0 counts as the whole step
  auto engine = make_engine(32, parameters);
  ASSERT_NE(engine, nullptr);
  int32_t flag = 0;
  // weight (256 * 128 + 128) >> 8 = 128: (1000 * 128 + 128) >> 8 = 500, then 500 + 250.
  EXPECT_EQ(update(engine.get(), 1000, 256, flag), 500);
  EXPECT_EQ(update(engine.get(), 1000, 256, flag), 750);
  // update_b above 256 counts as 256; at or below 0 nothing moves.
  EXPECT_EQ(update(engine.get(), 1000, 100000, flag), 875);
  EXPECT_EQ(update(engine.get(), 0, 0, flag), 875);
  EXPECT_EQ(update(engine.get(), 0, -5, flag), 875);
  // Channel 1: full response; update_b 64 is a quarter step, the measurement clamps to 4095.
  EXPECT_EQ(update(engine.get(), 1000, 64, flag, 1), 250);
  EXPECT_EQ(update(engine.get(), 9000, 256, flag, 1), 4095);
  EXPECT_EQ(update(engine.get(), -9000, 256, flag, 1), 0);
  EXPECT_EQ(flag, 0);  // no window: nothing is ever held
  // Channel 17 uses response[1] as well (17 % 16).
  EXPECT_EQ(update(engine.get(), 800, 256, flag, 17), 800);
}

TEST(channel_level_updates, settled_channels_are_held_until_a_measurement_leaves_the_band) {
  channel_levels_parameters parameters{};
  parameters.window = 10;
  parameters.hold_settled = 1;
  parameters.response[2] = 128;
  auto engine = make_engine(32, parameters);
  int32_t flag = 0;
  EXPECT_EQ(update(engine.get(), 1000, 256, flag), 1000);  // full step: settled
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(update(engine.get(), 1040, 256, flag), 1000);  // within 4 x 10: held
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(update(engine.get(), 1041, 256, flag), 1041);  // outside: released, settles again
  EXPECT_EQ(flag, 1);
  // Half steps: 100 away leaves 50, which is not settled.
  int32_t flag2 = 0;
  EXPECT_EQ(update(engine.get(), 100, 256, flag2, 2), 50);
  EXPECT_EQ(flag2, 0);
  // A flag set by the caller holds a level near the measurement, and nothing when holding is off.
  parameters.hold_settled = 0;
  parameters.window = 0;
  auto free_engine = make_engine(32, parameters);
  int32_t set_flag = 1;
  EXPECT_EQ(update(free_engine.get(), 5, 256, set_flag), 5);
  EXPECT_EQ(set_flag, 0);
}

TEST(channel_level_tables, execute_builds_breakpoints_slopes_and_the_curve) {
  channel_levels_parameters parameters{};
  auto engine = make_engine(4, parameters);
  const int32_t levels[] = {0, 320, 320, 4195};
  ASSERT_EQ(channel_levels_set_levels(engine.get(), levels, 4), CHANNEL_LEVELS_OK);
  ASSERT_EQ(channel_levels_execute(engine.get(), 0), CHANNEL_LEVELS_OK);
  EXPECT_EQ(channel_levels_count(engine.get()), 4);
  const int32_t* breakpoints = channel_levels_breakpoints(engine.get());
  EXPECT_EQ(std::vector<int32_t>(breakpoints, breakpoints + 4), (std::vector<int32_t>{0, 320, 320, 4095}));
  // 32 curve steps per channel: slopes in 1/16 per step, (320 * 16) / 32 and (3775 * 16) / 32.
  const int32_t* slopes = channel_levels_slopes(engine.get());
  EXPECT_EQ(std::vector<int32_t>(slopes, slopes + 4), (std::vector<int32_t>{160, 0, 1887, 0}));
  const auto* curve = reinterpret_cast<const int32_t*>(channel_levels_curve_address(engine.get()));
  ASSERT_NE(curve, nullptr);
  for (int j = 0; j < 32; ++j) {
    EXPECT_EQ(curve[j], 10 * j);
    EXPECT_EQ(curve[32 + j], 320);
    EXPECT_EQ(curve[64 + j], 320 + 3775 * j / 32);
    EXPECT_EQ(curve[96 + j], 4095);
  }
}

TEST(channel_level_tables, monotonic_breakpoints_lifted_curves_and_uneven_counts) {
  channel_levels_parameters parameters{};
  parameters.monotonic = 1;
  parameters.curve_lift[0] = 64;
  auto engine = make_engine(4, parameters);
  const int32_t levels[] = {100, 50, 200, 10};
  channel_levels_set_levels(engine.get(), levels, 4);
  channel_levels_execute(engine.get(), 0);
  const int32_t* breakpoints = channel_levels_breakpoints(engine.get());
  EXPECT_EQ(std::vector<int32_t>(breakpoints, breakpoints + 4), (std::vector<int32_t>{100, 100, 200, 200}));

  // A lift of 64 / 256 bows the first segment (rise 320, 32 steps) by 320 / 4 = 80 at its middle.
  channel_levels_parameters lifted{};
  for (int group = 0; group < 4; ++group) lifted.curve_lift[group] = 64;  // the first 32 entries
  auto bowed = make_engine(4, lifted);
  const int32_t rising[] = {0, 320, 640, 960};
  channel_levels_set_levels(bowed.get(), rising, 4);
  channel_levels_execute(bowed.get(), 0);
  const auto* curve = reinterpret_cast<const int32_t*>(channel_levels_curve_address(bowed.get()));
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[16], 160 + 80);
  EXPECT_EQ(curve[32], 320);

  // Three channels: 42 entries each, the last two entries hold the last breakpoint.
  auto three = make_engine(3, channel_levels_parameters{});
  const int32_t few[] = {0, 420, 900};
  channel_levels_set_levels(three.get(), few, 3);
  channel_levels_execute(three.get(), 0);
  const auto* curve3 = reinterpret_cast<const int32_t*>(channel_levels_curve_address(three.get()));
  EXPECT_EQ(curve3[41], 410);
  EXPECT_EQ(curve3[42], 420);
  EXPECT_EQ(curve3[125], 900);
  EXPECT_EQ(curve3[126], 900);
  EXPECT_EQ(curve3[127], 900);
}

TEST(channel_level_engine, refuses_bad_arguments) {
  const channel_levels_parameters parameters{};
  EXPECT_EQ(channel_levels_create(0, &parameters), nullptr);
  EXPECT_EQ(channel_levels_create(33, &parameters), nullptr);
  EXPECT_EQ(channel_levels_create(32, nullptr), nullptr);
  auto engine = make_engine(32, parameters);
  int32_t flag = 0;
  EXPECT_EQ(channel_levels_update_channel(engine.get(), -1, 0, 1, &flag), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_update_channel(engine.get(), 32, 0, 1, &flag), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_update_channel(engine.get(), 0, 0, 1, nullptr), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_update_channel(nullptr, 0, 0, 1, &flag), CHANNEL_LEVELS_INVALID_ARGUMENT);
  const int32_t levels[32] = {};
  EXPECT_EQ(channel_levels_set_levels(engine.get(), levels, 31), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_set_levels(engine.get(), nullptr, 32), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_execute(engine.get(), 1), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_bind(engine.get(), nullptr), CHANNEL_LEVELS_INVALID_ARGUMENT);
  EXPECT_EQ(channel_levels_count(nullptr), 0);
  EXPECT_EQ(channel_levels_curve_address(nullptr), 0u);
  const uint64_t handles[4] = {1, 2, 3, 4};
  EXPECT_EQ(channel_levels_bind(engine.get(), handles), CHANNEL_LEVELS_OK);
  uint64_t back[4] = {};
  EXPECT_EQ(channel_levels_bound_handles(engine.get(), back), CHANNEL_LEVELS_OK);
  EXPECT_EQ(std::vector<uint64_t>(back, back + 4), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(channel_level_engine, a_unit_finds_the_entry_points_by_name) {
  const std::string path = std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_channel_levels.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"channel_levels_create", "channel_levels_destroy", "channel_levels_bind",
        "channel_levels_update_channel", "channel_levels_results", "channel_levels_set_levels",
        "channel_levels_execute", "channel_levels_count", "channel_levels_breakpoints",
        "channel_levels_slopes", "channel_levels_curve_address"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

}  // namespace
