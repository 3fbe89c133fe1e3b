#include "inferium/units/gpu/adaptive_levels_control.hpp"

#include <algorithm>
#include <cmath>

namespace inferium::units {
namespace {

// Wide enough for every intermediate of the loop: the levels' shifts reach 2^31, the weight 2^34
// and the products of the two, with the headroom factor, stay below 2^100.
using wide = __int128;

wide shifted(wide v, int s) {
  const int t = 17 - s;
  if (t > 0) return ((wide{1} << (t - 1)) + v) >> t;
  return v * (wide{1} << (s - 17));
}

wide magnitude(wide v) { return v < 0 ? -v : v; }

std::int32_t clamp_to(wide v, std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(std::clamp<wide>(v, low, high));
}

int first_above(const channel_levels& levels, std::int32_t threshold) {
  for (int i = 0; i < level_channel_count; ++i)
    if (levels[static_cast<std::size_t>(i)] > threshold) return i;
  return level_channel_count - 1;
}

}  // namespace

std::int32_t check_scale_shift(std::int64_t scale_shift) {
  return scale_shift >= 0 && scale_shift <= max_scale_shift ? 0 : -3;
}

std::int32_t update_control_values(levels_control_state& state, const channel_levels& levels) {
  if (check_scale_shift(state.scale_shift) != 0) return -3;
  const int n = first_above(levels, 2048);
  const int m = first_above(levels, 1024);
  const int s = state.scale_shift;

  const wide e = shifted(wide{n} * 4096, s) - state.smoothed_level;
  const wide g = shifted(wide{std::min(m, n - 2)} * 4096, s);
  const int f = (e > 0 ? 1 : 0) + s - 5;
  const wide h = f > 0 ? ((wide{1} << (f - 1)) + magnitude(e)) >> f : magnitude(e) * (wide{1} << -f);
  const wide update_b = state.update_b;
  const wide w = update_b + ((std::min<wide>(h, 4) * (256 - update_b) + 2) >> 2);

  const wide level = state.smoothed_level + ((e * w + 128) >> 8);
  const wide offset_step = state.offset + (((g - state.offset) * w + 128) >> 8);
  const wide offset = std::min(offset_step, (level * state.headroom_factor + 64) >> 7);

  const wide divisor = level - offset;
  if (divisor != 0) {
    // Integer division truncating toward zero, as the loop's int32 arithmetic divides.
    state.gain = clamp_to(wide{32768} / divisor, 0, 1023);
  }
  state.offset = clamp_to(offset, -4096, 4095);
  state.smoothed_level = clamp_to(level, 0, 4095);
  return 0;
}

std::int32_t level_from_engine_result(std::int32_t result) { return result < 1 ? 0 : std::min(result, 4095); }

channel_levels level_reciprocals(const channel_levels& levels) {
  channel_levels out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (levels[i] == 0) continue;
    const float r = std::round(level_reciprocal_numerator / static_cast<float>(levels[i]));
    out[i] = r < 1.0f ? 0 : static_cast<std::int32_t>(std::min(r, 4095.0f));
  }
  return out;
}

}  // namespace inferium::units
