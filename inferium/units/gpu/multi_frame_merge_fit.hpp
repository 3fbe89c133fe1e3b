#pragma once
// The per-channel gain and offset fit of the multi-frame merge unit, and the fixed-point values
// the unit derives from it for its kernels. The device's final reduction leaves six arrays of four
// unsigned 64-bit sums in a 192-byte buffer shared with the host (S0 = sum x, S1 = sum y,
// S2 = sum x^2, S3 only logged, S4 = sum x*y, S5 = sample count, at byte 32 * k); the fit solves the
// least-squares line y = C x + D per channel and stores C with 10 and D with 3 fraction bits.
//
// Everything here is host arithmetic on memory the caller provides; allocating the shared buffer
// on the device is the unit's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace inferium::units {

inline constexpr int fit_channel_count = 4;
inline constexpr std::size_t fit_sums_byte_size = 192;
using channel_values = std::array<std::int32_t, fit_channel_count>;

// Base B of the fit's normalisation (the scale is B^-t with t = ceil(log_B(mean y))) and the
// exponent E of the default scale B^E.
inline constexpr float fit_scale_base = 2.0f;
inline constexpr int fit_default_scale_exponent = -12;

// Ranges of the fixed-point values.
inline constexpr std::int32_t max_fit_gain = 131071;
inline constexpr std::int32_t min_fit_offset = -524288;
inline constexpr std::int32_t max_fit_offset = 524287;

struct channel_fit_block {
  channel_fit_block();

  // Points the six sum views into a buffer of fit_sums_byte_size bytes (the map operation); null
  // detaches the block from its buffer.
  void map_sums(std::uint64_t* buffer);
  // Sets every sum to 0 (nothing without a buffer).
  void clear_sums();

  std::uint64_t* sums_buffer = nullptr;
  std::array<std::uint64_t*, 6> sum_views{};
  std::uint64_t buffer_size = 0;
  float scale = 0.0f;
  float scale_squared = 0.0f;
  channel_values gains{};
  std::int32_t gain_fraction_bits = 10;
  std::int32_t gain_bits = 17;
  channel_values offsets{};
  std::int32_t offset_fraction_bits = 3;
  std::int32_t offset_bits = 19;
};

// Stores a channel's gain clamped to [0, 2^gain_bits - 1] and its offset clamped to
// [-2^offset_bits, 2^offset_bits - 1]; false (and nothing stored) for a channel outside 0 to 3.
bool store_channel_fit(channel_fit_block& block, std::int64_t gain, std::int64_t offset, int channel);

// What the fit found for one channel: the gain C and the offset D, or nothing when the channel
// failed (no samples, or a gain or offset that is not finite).
struct channel_fit_line {
  float gain = 0.0f;
  float offset = 0.0f;
};
using channel_fit_result = std::array<std::optional<channel_fit_line>, fit_channel_count>;

// Fits every channel from the block's sums in single precision and stores the fitted values, the
// offset measured from the black level (black << 3 + nearest(8 D)); a failed channel keeps its
// previous values. Without a buffer every channel fails.
channel_fit_result fit_channel_gain_offset(channel_fit_block& block, std::int32_t black_level);

// The nearest integer of x, halves away from zero, saturated to the int64 range (0 for NaN).
std::int64_t nearest_integer(double x);

// What the adaptation and the per-run update read and write of the unit's state.
struct merge_fit_state {
  channel_fit_block fit1;  // second frame
  channel_fit_block fit2;  // third frame
  channel_values gain1{}, offset1{}, gain2{}, offset2{};
  channel_values reciprocal_gain{};
  channel_values reference_now{}, reference_prev{};
  std::int32_t smoothing_base = 0;
  std::uint32_t black_level = 0;
  std::uint32_t fit_enabled = 0;
  std::int32_t fit_settled = 0;
  bool was_manual = true;
  bool third_frame_enabled = false;
};

// What an adaptation fitted, for the unit's debug lines.
struct fit_adaptation_report {
  channel_fit_result second_frame;
  std::optional<channel_fit_result> third_frame;
};

// The automatic run's adaptation of gain1 / offset1 (and, with the third frame, gain2 / offset2)
// toward the values fitted from the previous run's sums, with a weight that grows with the
// deviation of the fitted gain from the current reciprocal; sets fit_settled.
fit_adaptation_report adapt_channel_fits(merge_fit_state& state);

// The constants K1 and K2 of the offset's rescaling: O' = (K1 - r) * black * K2 + O * r keeps the
// offset's distance from the black level (in 1/8) proportional to r.
inline constexpr double fit_offset_black_weight = 1.0;
inline constexpr double fit_offset_black_scale = 8.0;

// The per-run update before a frame kernel when fitting is on: gains and offsets follow the ratio
// r = reference_now / reference_prev (1 for a previous reference of 0), are clamped to the given
// widths, and the block's sums are cleared before the new values are stored in it.
void rescale_fit_parameters(const merge_fit_state& state, channel_fit_block& block, channel_values& gains,
                            channel_values& offsets, int gain_width, int offset_width);

// The per-run update when fitting is off: the fixed values replace gains and offsets when both
// lists hold exactly four values; otherwise nothing changes.
void apply_fixed_fit_parameters(const std::vector<std::int32_t>& fixed_gains,
                                const std::vector<std::int32_t>& fixed_offsets, channel_values& gains,
                                channel_values& offsets);

// The constant K of the reciprocal gains: K / gain is the inverse in the 10-bit fixed point.
inline constexpr float reciprocal_gain_numerator = 1048576.0f;

// nearest(K / gain) per channel in single precision; a gain of 0 gives 0.
channel_values reciprocal_gains(const channel_values& gains);

// The bit depths and scale factors the unit accepts.
inline constexpr std::int32_t max_merge_bit_depth = 14;
inline constexpr std::int32_t min_merge_scale_factor = 1;
inline constexpr std::int32_t max_merge_scale_factor = 16;

// The two levels of the merge kernel: 3072 and 256 at 12 bits, scaled by 2^(bit_depth - 12).
struct merge_levels {
  std::int32_t high = 0;
  std::int32_t low = 0;
};
// -3 for a bit depth outside 0 to 14 (the levels are then left alone).
std::int32_t merge_levels_for_bit_depth(std::int32_t bit_depth, merge_levels& out);
// -3 for a scale factor outside 1 to 16.
std::int32_t check_merge_scale_factor(std::int64_t scale_factor);

// (x + 2^(n-1)) >> n for n > 0, x << -n otherwise.
std::int64_t round_shift(std::int64_t x, int n);

// The third-frame kernel's limits: per channel (2^bit_depth scaled by fit1's gain and offset, in
// its fixed point) - black level when that lies in [0, 32767), else 32767. The bit depth must lie
// in 0 to 14.
channel_values third_frame_limits(std::int32_t bit_depth, const channel_fit_block& fit1,
                                  std::uint32_t black_level);

}  // namespace inferium::units
