/*
 * Turns per-channel sums into gain and offset lines and keeps the fixed-point values that the
 * merge kernels receive. In an automatic run adapt_channel_fits reads the sums of the previous run
 * through fit_channel_gain_offset and moves the current values toward the fitted ones. Later in
 * the same run rescale_fit_parameters follows the change of the reference values, clears the sums
 * and stores the current values back in the block. That order matters: clearing first would lose
 * the measurements. The remaining functions derive reciprocals, levels and limits, and saturate or
 * refuse values outside their ranges.
 */
#include "inferium/units/gpu/multi_frame_merge_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace inferium::units {
namespace {

using wide = __int128;

static_assert(fit_scale_base == 2.0f, "the exponent of the normalisation is read from the float's exponent");

// ceil(log2(m)) for m > 0, exact: m = f * 2^k with f in [0.5, 1).
int ceil_log2(float m) {
  int k = 0;
  const float f = std::frexp(m, &k);
  // frexp gives an exact power of two the fraction 0.5, one exponent too high for the ceiling. For
  // example 8 is 0.5 * 2^4 and yields 3, while 9 is 0.5625 * 2^4 and yields 4.
  return f == 0.5f ? k - 1 : k;
}

// The clamp happens in 128 bits before the cast, so nothing wraps on narrowing. Both limits must
// themselves fit in 32 bits.
std::int32_t clamp32(wide v, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp<wide>(v, low, high));
}

float u64_to_float(std::uint64_t v) { return static_cast<float>(v); }

}  // namespace

channel_fit_block::channel_fit_block() {
  scale = std::ldexp(1.0f, fit_default_scale_exponent);
  scale_squared = scale * scale;
}

// The block does not own the buffer: remapping neither frees the old memory nor clears the new.
// View k starts 4 * k values in, so the last one covers values 20 to 23, the end of the 192 bytes.
void channel_fit_block::map_sums(std::uint64_t* buffer) {
  sums_buffer = buffer;
  buffer_size = buffer != nullptr ? fit_sums_byte_size : 0;
  for (std::size_t k = 0; k < sum_views.size(); ++k)
    sum_views[k] = buffer != nullptr ? buffer + 4 * k : nullptr;
}

void channel_fit_block::clear_sums() {
  if (sums_buffer != nullptr) std::memset(sums_buffer, 0, fit_sums_byte_size);
}

bool store_channel_fit(channel_fit_block& block, std::int64_t gain, std::int64_t offset, int channel) {
  if (channel < 0 || channel >= fit_channel_count) return false;
  // With the default 17 and 19 bits the tops are 131071 and 524287, equal to max_fit_gain and
  // max_fit_offset. Widths above 31 would break clamp32's narrowing.
  const std::int64_t gain_top = (std::int64_t{1} << block.gain_bits) - 1;
  const std::int64_t offset_top = (std::int64_t{1} << block.offset_bits) - 1;
  block.gains[static_cast<std::size_t>(channel)] = clamp32(gain, 0, gain_top);
  block.offsets[static_cast<std::size_t>(channel)] = clamp32(offset, -offset_top - 1, offset_top);
  return true;
}

std::int64_t nearest_integer(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // 2^63 is the first double above the int64 range.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The comparison is strict because -2^63 is itself a valid int64, unlike 2^63 on the upper side.
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

channel_fit_result fit_channel_gain_offset(channel_fit_block& block, std::int32_t black_level) {
  channel_fit_result result;
  if (block.sums_buffer == nullptr) return result;
  const auto sum = [&](int k, int c) { return block.sum_views[static_cast<std::size_t>(k)][c]; };
  for (int c = 0; c < fit_channel_count; ++c) {
    const std::uint64_t count = sum(5, c);
    if (count == 0) continue;
    const float m = u64_to_float(sum(1, c)) / u64_to_float(count);
    // All y of 0: no normalisation.
    const int t = m > 0.0f ? ceil_log2(m) : 0;
    // Scaling x and y by g = 2^-t brings the mean of y into (0.5, 1], which keeps the
    // single-precision products below in a moderate range. A mean of 3 gives t = 2 and g = 0.25.
    const float g = std::ldexp(1.0f, -t);
    block.scale = g;
    block.scale_squared = g * g;
    const float a = u64_to_float(sum(0, c)) * g;
    const float b = u64_to_float(sum(1, c)) * g;
    const float q = u64_to_float(sum(2, c)) * block.scale_squared;
    const float d = u64_to_float(sum(4, c)) * block.scale_squared;
    const float e = u64_to_float(count);
    // With M = [[q, a], [a, e]] from the normal equations, a2, a4 and a5 are the entries of M * M,
    // and b1 and b6 those of M * (d, b). Solving this squared system gives the same line when M is
    // invertible. Samples (1, 2) and (3, 4) give a = 1, b = 1.5, q = 0.625, d = 0.875, e = 2, det
    // = 0.0625, and so gain 1 and offset 1.
    const float a2 = e * e + a * a;
    const float a4 = (e + q) * a;
    const float a5 = q * q + a * a;
    const float det = a2 * a5 - a4 * a4;
    const float b1 = d * q + b * a;
    const float b6 = e * b + d * a;
    const float gain = (b1 * a2 - b6 * a4) / det;
    // The gain is a ratio, so g cancels out of it; the offset was solved in scaled units and has
    // to be divided by g.
    const float offset = (b6 * a5 - b1 * a4) / (g * det);
    // A det of exactly 0, as from a single sample, makes the quotients infinite or NaN. Skipping
    // the channel leaves its stored values in place.
    if (!std::isfinite(gain) || !std::isfinite(offset)) continue;
    result[static_cast<std::size_t>(c)] = channel_fit_line{gain, offset};
    const float gain_scale = std::ldexp(1.0f, block.gain_fraction_bits);
    const float offset_scale = std::ldexp(1.0f, block.offset_fraction_bits);
    const std::int64_t fixed_gain = nearest_integer(gain_scale * gain);
    // The returned line keeps D without the black level, while the stored offset includes it:
    // black 64 and D = 1.5 give 64 * 8 + 12 = 524.
    const std::int64_t fixed_offset =
        std::int64_t{black_level} * (std::int64_t{1} << block.offset_fraction_bits) +
        std::clamp<std::int64_t>(nearest_integer(offset_scale * offset),
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
    store_channel_fit(block, fixed_gain, fixed_offset, c);
  }
  return result;
}

fit_adaptation_report adapt_channel_fits(merge_fit_state& state) {
  fit_adaptation_report report;
  if (state.fit_enabled == 0) {
    state.fit_settled = 1;
    return report;
  }
  const auto black = static_cast<std::int32_t>(std::min<std::uint32_t>(state.black_level, INT32_MAX));
  report.second_frame = fit_channel_gain_offset(state.fit1, black);
  bool settled = true;
  const wide base = state.smoothing_base;
  for (std::size_t c = 0; c < fit_channel_count; ++c) {
    const wide fitted_gain = std::clamp(state.fit1.gains[c], 0, max_fit_gain);
    const wide fitted_offset = std::clamp(state.fit1.offsets[c], min_fit_offset, max_fit_offset);
    // The reciprocal is 2^20 / gain, so the product shifted by 10 is 1024 times the ratio of
    // fitted to current gain. A fitted 1100 against a current 1024 gives a deviation of 76 and a
    // step of 1. A reciprocal of 0 gives -1024 and the full step of 4.
    const wide deviation = ((fitted_gain * state.reciprocal_gain[c] + 512) >> 10) - 1024;
    const wide step = std::min<wide>(((deviation < 0 ? -deviation : deviation) + 32) >> 6, 4);
    // Steps above 2 start at a deviation of 160, about 16 percent. One such channel marks the
    // whole fit as unsettled.
    if (step > 2) settled = false;
    // The weight runs from base at step 0 to 256 at step 4, where the fitted value is taken
    // outright. With base 64 and step 1 it is 64 + 48 = 112, and a difference of 76 then moves the
    // gain by 33.
    const wide k = base + (((256 - base) * step + 2) >> 2);
    const wide gain = (((fitted_gain - state.gain1[c]) * k + 128) >> 8) + state.gain1[c];
    const wide offset = (((fitted_offset - state.offset1[c]) * k + 128) >> 8) + state.offset1[c];
    state.gain1[c] = clamp32(gain, 0, max_fit_gain);
    state.offset1[c] = clamp32(offset, min_fit_offset, max_fit_offset);
  }
  if (state.third_frame_enabled) {
    report.third_frame = fit_channel_gain_offset(state.fit2, black);
    for (std::size_t c = 0; c < fit_channel_count; ++c) {
      wide gain = std::clamp(state.fit2.gains[c], 0, max_fit_gain);
      wide offset = std::clamp(state.fit2.offsets[c], min_fit_offset, max_fit_offset);
      // The first automatic run after a manual one takes the fitted values whole; later runs blend
      // them with the base weight alone, whatever the deviation.
      if (!state.was_manual) {
        gain = (((gain - state.gain2[c]) * base + 128) >> 8) + state.gain2[c];
        offset = (((offset - state.offset2[c]) * base + 128) >> 8) + state.offset2[c];
      }
      state.gain2[c] = clamp32(gain, 0, max_fit_gain);
      state.offset2[c] = clamp32(offset, min_fit_offset, max_fit_offset);
    }
  }
  state.fit_settled = settled ? 1 : 0;
  return report;
}

void rescale_fit_parameters(const merge_fit_state& state, channel_fit_block& block, channel_values& gains,
                            channel_values& offsets, int gain_width, int offset_width) {
  const std::int64_t gain_top = (std::int64_t{1} << std::clamp(gain_width, 0, 31)) - 1;
  const std::int64_t offset_top = (std::int64_t{1} << std::clamp(offset_width, 0, 31)) - 1;
  const float black = static_cast<float>(state.black_level);
  for (std::size_t c = 0; c < fit_channel_count; ++c) {
    // Without a previous reference the values are kept as they are.
    const float r = state.reference_prev[c] == 0 ? 1.0f
                                                 : static_cast<float>(state.reference_now[c]) /
                                                       static_cast<float>(state.reference_prev[c]);
    const float scaled_gain = static_cast<float>(gains[c]) * r;
    const float scaled_offset = static_cast<float>(offsets[c]) * r;
    // With r = 1.25, black 64 and offset 600 this gives -128 + 750 = 622: the distance from 512
    // grows from 88 to 110, which is 88 * 1.25.
    const double offset = (fit_offset_black_weight - static_cast<double>(r)) * static_cast<double>(black) *
                              fit_offset_black_scale +
                          static_cast<double>(scaled_offset);
    gains[c] = clamp32(nearest_integer(static_cast<double>(std::round(scaled_gain))), 0, gain_top);
    offsets[c] = clamp32(nearest_integer(offset), -offset_top - 1, offset_top);
  }
  block.clear_sums();
  // Storing the current values makes them the fallback: a channel whose next fit fails is then
  // adapted toward the values it already has.
  for (int c = 0; c < fit_channel_count; ++c)
    store_channel_fit(block, gains[static_cast<std::size_t>(c)], offsets[static_cast<std::size_t>(c)], c);
}

void apply_fixed_fit_parameters(const std::vector<std::int32_t>& fixed_gains,
                                const std::vector<std::int32_t>& fixed_offsets, channel_values& gains,
                                channel_values& offsets) {
  if (fixed_gains.size() != fit_channel_count || fixed_offsets.size() != fit_channel_count) return;
  std::copy(fixed_gains.begin(), fixed_gains.end(), gains.begin());
  std::copy(fixed_offsets.begin(), fixed_offsets.end(), offsets.begin());
}

channel_values reciprocal_gains(const channel_values& gains) {
  channel_values out{};
  for (std::size_t c = 0; c < fit_channel_count; ++c) {
    if (gains[c] == 0) continue;
    const float r = std::round(reciprocal_gain_numerator / static_cast<float>(gains[c]));
    out[c] = clamp32(nearest_integer(static_cast<double>(r)), INT32_MIN, INT32_MAX);
  }
  return out;
}

std::int32_t merge_levels_for_bit_depth(std::int32_t bit_depth, merge_levels& out) {
  if (bit_depth < 0 || bit_depth > max_merge_bit_depth) return -3;
  const auto at_depth = [bit_depth](std::int32_t v) {
    return bit_depth <= 12 ? v >> (12 - bit_depth) : v << (bit_depth - 12);
  };
  out.high = at_depth(3072);
  out.low = at_depth(256);
  return 0;
}

std::int32_t check_merge_scale_factor(std::int64_t scale_factor) {
  return scale_factor >= min_merge_scale_factor && scale_factor <= max_merge_scale_factor ? 0 : -3;
}

std::int64_t round_shift(std::int64_t x, int n) {
  if (n > 0) return (x + (std::int64_t{1} << (n - 1))) >> n;
  // Multiplying instead of shifting left keeps negative values well defined.
  return x * (std::int64_t{1} << -n);
}

channel_values third_frame_limits(std::int32_t bit_depth, const channel_fit_block& fit1,
                                  std::uint32_t black_level) {
  channel_values out{};
  const std::int64_t start = std::int64_t{1} << std::clamp(bit_depth, 0, max_merge_bit_depth);
  for (std::size_t c = 0; c < fit_channel_count; ++c) {
    std::int64_t t = start * fit1.gains[c];
    // The product carries the gain's 10 fraction bits and is brought down to the offset's 3 before
    // the two are added. At 12 bits with gain 1024, offset 512 and black 64 the steps are 4194304,
    // 32768, 33280 and 4160, and the limit is 4096.
    t = round_shift(t, fit1.gain_fraction_bits - fit1.offset_fraction_bits);
    t += fit1.offsets[c];
    t = round_shift(t, fit1.offset_fraction_bits);
    const auto difference =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(t - std::int64_t{black_level}));
    // A negative difference becomes a huge unsigned number and so takes the 32767 branch together
    // with values that are too large.
    out[c] = difference < 32767u ? static_cast<std::int32_t>(difference) : 32767;
  }
  return out;
}

}  // namespace inferium::units
