// The adaptive-levels unit's handle of the channel level engine: it loads the engine library by
// name and passes the engine's results and tables through.

#include "inferium/units/gpu/level_engine.hpp"

#include <gtest/gtest.h>

namespace inferium::units {
namespace {

TEST(level_engine_handle, loads_the_engine_and_passes_its_tables_through) {
  channel_levels_parameters parameters{};
  parameters.response[0] = 128;
  level_engine engine(CHANNEL_LEVELS_MAX_CHANNELS, parameters);
  ASSERT_TRUE(engine.ready());
  EXPECT_EQ(engine.bind({1, 2, 3, 4}), 0);
  std::int32_t flag = 0;
  ASSERT_EQ(engine.update_channel(0, 1000, 256, flag), 0);
  EXPECT_EQ(engine.result(0), 500);  // half a step
  EXPECT_EQ(engine.result(40), 0);
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> levels{};
  for (int i = 0; i < CHANNEL_LEVELS_MAX_CHANNELS; ++i) levels[i] = 128 * i;
  ASSERT_EQ(engine.set_levels(levels), 0);
  ASSERT_EQ(engine.execute(0), 0);
  EXPECT_EQ(engine.count(), 32);
  EXPECT_EQ(engine.first_array()[31], 3968);
  // Four curve steps per channel: (128 * 16) / 4 = 512 per step in 1/16.
  EXPECT_EQ(engine.second_array()[0], 512);
  const auto* curve = reinterpret_cast<const std::int32_t*>(engine.table_value());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve[5], 128 + 32);
  EXPECT_EQ(engine.execute(1), CHANNEL_LEVELS_INVALID_ARGUMENT);
}

TEST(level_engine_handle, a_refused_engine_is_not_ready) {
  level_engine engine(0, channel_levels_parameters{});
  EXPECT_FALSE(engine.ready());
  std::int32_t flag = 0;
  EXPECT_EQ(engine.update_channel(0, 1, 1, flag), level_engine_unavailable);
  EXPECT_EQ(engine.execute(0), level_engine_unavailable);
  EXPECT_EQ(engine.count(), 0);
  EXPECT_EQ(engine.table_value(), 0u);
}

}  // namespace
}  // namespace inferium::units
