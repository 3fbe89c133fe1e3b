#pragma once
// The host side of the adaptive-levels unit: the fixed-point control loop that derives a gain
// (0 to 1023) and an offset (-4096 to 4095) from the 32 per-channel levels, the clamping of the
// level engine's results and the reciprocals of the levels passed to the kernel.

#include <array>
#include <cstdint>

namespace inferium::units {

inline constexpr int level_channel_count = 32;
using channel_levels = std::array<std::int32_t, level_channel_count>;

// Fixed-point position s of the loop: shifts by 17 - s, s - 17 and s - 5 stay defined within it.
inline constexpr std::int32_t max_scale_shift = 31;

// The loop's parameters and state, as the unit keeps them between runs.
struct levels_control_state {
  std::int32_t scale_shift = 0;      // s, 0 to 31
  std::int32_t update_b = 0;         // adaptation weight base (1/256)
  std::int32_t headroom_factor = 0;  // k, in 1/128
  std::int32_t smoothed_level = 0;   // 0 to 4095
  std::int32_t gain = 0;             // 0 to 1023
  std::int32_t offset = 0;           // -4096 to 4095
};

// 0 when the scale shift can be used, -3 otherwise (a reload refuses it and keeps the old one).
std::int32_t check_scale_shift(std::int64_t scale_shift);

// One step of the control loop in automatic mode: n and m are the first channels whose levels
// exceed 2048 and 1024 (31 when none does), the error e = shift(n * 4096) - smoothed level moves the
// smoothed level and the offset toward their targets with the weight w, and the gain becomes
// 32768 / (smoothed level - offset). The intermediate values are exact (no wrap-around), the stored
// ones clamped to their ranges; a divisor of 0 keeps the previous gain. Returns -3 and changes
// nothing when the state's scale shift is outside 0 to 31.
std::int32_t update_control_values(levels_control_state& state, const channel_levels& levels);

// A result of the level engine as a level: clamped to 1 to 4095, 0 when below 1.
std::int32_t level_from_engine_result(std::int32_t result);

// The constant R of the kernel's reciprocals R / level.
inline constexpr float level_reciprocal_numerator = 1048576.0f;

// Per channel the nearest integer (halves away from zero) of R / level in single precision,
// clamped to 1 to 4095, 0 when below 1; a level of 0 gives 0.
channel_levels level_reciprocals(const channel_levels& levels);

}  // namespace inferium::units
