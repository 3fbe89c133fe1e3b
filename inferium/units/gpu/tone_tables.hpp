#pragma once
// Host-side tables of the GPU tone units: the inverse look-up tables that the NV12 units build from
// a tone table, and the defaults and normalisation of their colour matrices.
//
// A tone table T holds 2048 gain values and, in entry 2048, its peak P: the tone of a level x in
// [0, 1] is x T[2048 x] / P. The inverse tables sample the inverse of that curve on the grid j / M.

#include <array>
#include <cstdint>
#include <vector>

namespace inferium::units {

inline constexpr std::uint32_t tone_table_entries = 2049;       // 2048 values and the peak
inline constexpr std::uint32_t inverse_tone_lut_entries = 257;  // samples 0 / 256 to 256 / 256
// The shared buffers hold one float more than their entries: the run places the peak after the
// table, and the builders write 1.0 after the look-up table, for kernels that read them there.
inline constexpr std::size_t tone_table_bytes = (tone_table_entries + 1) * sizeof(float);
inline constexpr std::size_t inverse_tone_lut_bytes = (inverse_tone_lut_entries + 1) * sizeof(float);

// Constants of the builders. K: tone levels (the node level of segment i is (i - 1) / (K - 1));
// B: the table span (node i reads entry B i / (K - 1)); E, G: levels below E are replaced by a
// power curve of exponent G through the first level at or above E; F: the table's index scale.
inline constexpr float tone_levels_k = 256.0f;
inline constexpr float tone_span_b = 2048.0f;
inline constexpr float tone_toe_level_e = 0.0625f;
inline constexpr float tone_toe_exponent_g = 0.5f;
inline constexpr float tone_index_scale_f = 1.0f / 2048.0f;
// The exponent slot of the tone-curve unit holds hundredths: X = exponent / D.
inline constexpr float tone_exponent_divisor_d = 100.0f;

using colour_matrix = std::array<float, 9>;
using colour_offsets = std::array<std::int32_t, 3>;

// ITU-R BT.709: RGB to YUV (rows Y, U, V; columns R, G, B) and YUV to RGB (rows R, G, B).
inline constexpr colour_matrix bt709_rgb_to_yuv{0.2126f, 0.7152f, 0.0722f,   -0.09991f, -0.33609f,
                                                0.436f,  0.615f,  -0.55861f, -0.05639f};
inline constexpr colour_matrix bt709_yuv_to_rgb{1.0f,      0.0f, 1.28033f, 1.0f, -0.21482f,
                                                -0.38059f, 1.0f, 2.12798f, 0.0f};

// Divides every entry by `divisor` (as given; a zero divisor gives infinities or NaNs).
void divide_matrix(colour_matrix& m, float divisor);

// Copies a tone table of exactly 2049 values into `table` (tone_table_bytes: the 2049 entries and
// a copy of the peak in the float after them). The last value becomes `peak` when it is a normal float;
// otherwise the peak in use stays and is written into entry 2048 instead, so that neither the kernel
// (which reads entry 2048 at the top level) nor the look-up tables ever divide by a zero, infinite
// or NaN peak. Another count keeps the previous table and peak. Both cases are logged at level 4.
void load_tone_table(const std::vector<double>* values, float* table, float& peak);

// Fills `lut` (at least `count` + 1 floats) from the tone table (2049 floats) and its peak with the
// constants above: entry j samples the inverse of the curve at j / (count - 1). Reads the table
// only within its 2049 entries and writes only within count + 1 entries. Segments whose two ends
// are equal or not finite have no inverse and are skipped; every entry that no segment reaches
// (skipped segments, a curve that falls back or stays below 1) is interpolated linearly between
// the nearest entries that were reached (entries 0 and count - 1 are always 0 and 1), so that the
// table never keeps values of an earlier build.
void build_inverse_tone_lut(const float* table, float peak, float k, std::uint32_t count, float* lut);

// The same for the tone-curve unit: the curve is (x T[2048 x] / P) to the power `exponent`, segment
// ends are rounded to the nearest entry (halves to even) and there is no toe.
void build_gamma_inverse_tone_lut(const float* table, float peak, float exponent, float k,
                                  std::uint32_t count, float* lut);

}  // namespace inferium::units
