// The channel level engine. Levels are integers in the 12-bit range of the frames they describe;
// all arithmetic is exact 64-bit integer arithmetic with arithmetic shifts and truncating divisions.

#include "inferium/units/gpu/channel_levels_api.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

// All state of one engine, held inline so the pointers handed out by the accessors stay valid
// until destroy. Updates work on levels and results; execute works from set_levels to breakpoints,
// slopes and curve. Neither path reads the other's arrays.
struct channel_level_engine {
  std::int32_t count = 0;
  channel_levels_parameters parameters{};
  std::array<std::uint64_t, 4> handles{};
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> levels{};   // followed by the updates
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> results{};  // published after each update
  // Raw copy of the caller's levels; clamping waits until execute.
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> set_levels{};
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> breakpoints{};
  // Sixteenths of a level per curve entry, truncated toward zero.
  std::array<std::int32_t, CHANNEL_LEVELS_MAX_CHANNELS> slopes{};
  std::array<std::int32_t, CHANNEL_LEVELS_CURVE_ENTRIES> curve{};
};

namespace {

constexpr std::int64_t max_level = 4095;

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

// Returns null for a bad argument or failed allocation. The count is at least 1 from here on,
// which execute relies on when it divides by it. The parameters are copied, and all levels start
// at zero.
channel_level_engine* channel_levels_create(int32_t channel_count,
                                            const channel_levels_parameters* parameters) {
  if (parameters == nullptr || channel_count < 1 || channel_count > CHANNEL_LEVELS_MAX_CHANNELS)
    return nullptr;
  auto* engine = new (std::nothrow) channel_level_engine();
  if (engine == nullptr) return nullptr;
  engine->count = channel_count;
  engine->parameters = *parameters;
  return engine;
}

void channel_levels_destroy(channel_level_engine* engine) { delete engine; }

// The four handles are only stored, to be read back by channel_levels_bound_handles.
int32_t channel_levels_bind(channel_level_engine* engine, const uint64_t handles[4]) {
  if (engine == nullptr || handles == nullptr) return CHANNEL_LEVELS_INVALID_ARGUMENT;
  std::copy(handles, handles + 4, engine->handles.begin());
  return CHANNEL_LEVELS_OK;
}

int32_t channel_levels_bound_handles(const channel_level_engine* engine, uint64_t handles[4]) {
  if (engine == nullptr || handles == nullptr) return CHANNEL_LEVELS_INVALID_ARGUMENT;
  std::copy(engine->handles.begin(), engine->handles.end(), handles);
  return CHANNEL_LEVELS_OK;
}

// Moves one channel's level toward update_a by a share set by update_b. The caller keeps flag
// between calls: it carries the settled state in and out. With update_b at zero or below, level
// and flag stay as they are, but the result is still published.
int32_t channel_levels_update_channel(channel_level_engine* engine, int32_t channel, int32_t update_a,
                                      int32_t update_b, int32_t* flag) {
  if (engine == nullptr || flag == nullptr || channel < 0 || channel >= engine->count)
    return CHANNEL_LEVELS_INVALID_ARGUMENT;
  const auto i = static_cast<std::size_t>(channel);
  std::int64_t level = engine->levels[i];
  if (update_b > 0) {
    const std::int64_t target = std::clamp<std::int64_t>(update_a, 0, max_level);
    // A negative window counts as zero, which turns holding off.
    const std::int64_t window = std::max<std::int32_t>(engine->parameters.window, 0);
    // Settling needs a distance within the window, but release needs more than four times that, so
    // small changes do not restart movement. With a window of 10, a channel settles at 10 and
    // holds up to 40.
    const bool held = *flag != 0 && window > 0 && magnitude(target - level) <= 4 * window;
    if (!held) {
      // A response of zero means 256, the full weight. Channels 16 apart share an entry.
      const std::int64_t response =
          engine->parameters.response[i % 16] == 0 ? 256 : engine->parameters.response[i % 16];
      const std::int64_t weight = (std::min<std::int64_t>(update_b, 256) * response + 128) >> 8;
      // Adding 128 before the shift rounds to nearest. From level 1000 to target 2000 with weight
      // 128, the step is 128128 >> 8 = 500.
      level += ((target - level) * weight + 128) >> 8;
      const bool settled =
          engine->parameters.hold_settled != 0 && window > 0 && magnitude(target - level) <= window;
      *flag = settled ? 1 : 0;
    }
  }
  engine->levels[i] = static_cast<std::int32_t>(level);
  engine->results[i] = static_cast<std::int32_t>(level);
  return CHANNEL_LEVELS_OK;
}

const int32_t* channel_levels_results(const channel_level_engine* engine) {
  return engine == nullptr ? nullptr : engine->results.data();
}

// The count must match the engine's exactly. The curve does not change until the next execute.
int32_t channel_levels_set_levels(channel_level_engine* engine, const int32_t* levels, int32_t count) {
  if (engine == nullptr || levels == nullptr || count != engine->count)
    return CHANNEL_LEVELS_INVALID_ARGUMENT;
  std::copy(levels, levels + count, engine->set_levels.begin());
  return CHANNEL_LEVELS_OK;
}

int32_t channel_levels_execute(channel_level_engine* engine, int32_t mode) {
  if (engine == nullptr || mode != 0) return CHANNEL_LEVELS_INVALID_ARGUMENT;
  const std::size_t c = static_cast<std::size_t>(engine->count);
  for (std::size_t i = 0; i < c; ++i) {
    std::int32_t v = std::clamp<std::int32_t>(engine->set_levels[i], 0, static_cast<std::int32_t>(max_level));
    // Running maximum: levels 100, 80, 120 become 100, 100, 120.
    if (engine->parameters.monotonic != 0 && i > 0) v = std::max(v, engine->breakpoints[i - 1]);
    engine->breakpoints[i] = v;
  }
  // Curve entries per channel, rounded down.
  const std::int64_t per = CHANNEL_LEVELS_CURVE_ENTRIES / static_cast<std::int64_t>(c);
  for (std::size_t i = 0; i < c; ++i) {
    const std::int64_t from = engine->breakpoints[i];
    // The last channel has no successor, so its segment is flat.
    const std::int64_t rise = i + 1 < c ? engine->breakpoints[i + 1] - from : 0;
    engine->slopes[i] = static_cast<std::int32_t>(rise * 16 / per);
    for (std::int64_t j = 0; j < per; ++j) {
      const std::size_t at = i * static_cast<std::size_t>(per) + static_cast<std::size_t>(j);
      const std::int64_t lift = engine->parameters.curve_lift[at / 8];
      // A parabola that is zero at j = 0 and peaks mid-segment at rise * lift / 256. With per 32,
      // rise 64 and lift 64, entry 16 gains 16 on top of the linear 32.
      const std::int64_t bow = rise * lift * 4 * j * (per - j) / (256 * per * per);
      engine->curve[at] = static_cast<std::int32_t>(from + rise * j / per + bow);
    }
  }
  // Entries past the last channel's (when 128 is not a multiple of the count) hold its breakpoint.
  for (std::size_t at = c * static_cast<std::size_t>(per); at < engine->curve.size(); ++at)
    engine->curve[at] = engine->breakpoints[c - 1];
  return CHANNEL_LEVELS_OK;
}

int32_t channel_levels_count(const channel_level_engine* engine) {
  return engine == nullptr ? 0 : engine->count;
}

const int32_t* channel_levels_breakpoints(const channel_level_engine* engine) {
  return engine == nullptr ? nullptr : engine->breakpoints.data();
}

const int32_t* channel_levels_slopes(const channel_level_engine* engine) {
  return engine == nullptr ? nullptr : engine->slopes.data();
}

// The address stays the same across executes, which rewrite the curve in place.
uint64_t channel_levels_curve_address(const channel_level_engine* engine) {
  return engine == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(engine->curve.data());
}

}  // extern "C"
