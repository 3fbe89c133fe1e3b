// Inverse tone look-up tables and colour-matrix helpers of the GPU tone units.

#include "inferium/units/gpu/tone_tables.hpp"

#include <algorithm>
#include <cmath>

namespace inferium::units {
namespace {

// Table index of a node: rounded to nearest (halves away from zero), kept inside the table.
std::int32_t node_index(float position) {
  const float rounded = std::round(position);
  if (!(rounded > 0.0f)) return 0;
  return rounded >= tone_span_b ? static_cast<std::int32_t>(tone_span_b) : static_cast<std::int32_t>(rounded);
}

// The last entry a segment reaches: the rounded M y1, limited to [-1, M - 1]. Entries 0 and M are
// fixed (0 and 1.0), and nothing past the table is written when the table rises above its peak
// (y1 above 1).
std::int64_t segment_end(float scaled, std::uint32_t m) {
  if (!(scaled > -1.0f)) return -1;
  if (scaled >= static_cast<float>(m - 1)) return m - 1;
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

void divide_matrix(colour_matrix& m, float divisor) {
  for (float& v : m) v /= divisor;
}

void build_inverse_tone_lut(const float* table, float k, std::uint32_t count, float* lut) {
  if (table == nullptr || lut == nullptr || count < 2) return;
  const std::uint32_t m = count - 1;
  const float peak = table[tone_table_entries - 1];
  lut[0] = 0.0f;
  lut[m] = 1.0f;
  lut[count] = 1.0f;
  const float a_unit = 1.0f;
  const float s_x = a_unit / (k - a_unit);
  const float s_b = tone_span_b / (k - a_unit);
  const float u = a_unit / static_cast<float>(m);
  std::int64_t next = 1;
  std::int64_t low = 0;
  for (std::uint32_t i = 1; i + 1 <= m; ++i) {
    const std::int32_t a = node_index(static_cast<float>(i - 1) * s_b);
    const std::int32_t b = node_index(static_cast<float>(i) * s_b);
    const float y0 = static_cast<float>(a) * tone_index_scale_f * table[a] / peak;
    const float y1 = static_cast<float>(b) * tone_index_scale_f * table[b] / peak;
    if (!std::isfinite(y0) || !std::isfinite(y1) || y1 == y0) continue;
    const std::int64_t end = segment_end(std::floor(static_cast<float>(m) * y1), m);
    for (std::int64_t j = next; j <= end; ++j) {
      const float v = (static_cast<float>(j) * u - y0) * s_x / (y1 - y0) + static_cast<float>(i - 1) * s_x;
      lut[j] = v;
      if (v < tone_toe_level_e) low = j;
    }
    next = std::max(next, end + 1);
  }
  if (low > 1) {
    const float q = lut[low];
    const float r = static_cast<float>(low) * u;
    for (std::int64_t j = 1; j < low; ++j) {
      lut[j] = std::pow((static_cast<float>(j) * u) / r, tone_toe_exponent_g) * q;
    }
  }
}

void build_gamma_inverse_tone_lut(const float* table, float exponent, float k, std::uint32_t count,
                                  float* lut) {
  if (table == nullptr || lut == nullptr || count < 2) return;
  const std::uint32_t m = count - 1;
  const float peak = table[tone_table_entries - 1];
  lut[0] = 0.0f;
  lut[m] = 1.0f;
  lut[count] = 1.0f;
  const float s = 1.0f / (k - 1.0f);
  const float c = tone_span_b / (k - 1.0f);
  const float u = 1.0f / static_cast<float>(m);
  std::int64_t next = 1;
  for (std::uint32_t i = 1; i + 1 <= m; ++i) {
    const std::int32_t a = node_index(c * static_cast<float>(i - 1));
    const std::int32_t b = node_index(c * static_cast<float>(i));
    const float y0 = std::pow(static_cast<float>(a) / 2048.0f * table[a] / peak, exponent);
    const float y1 = std::pow(static_cast<float>(b) / 2048.0f * table[b] / peak, exponent);
    if (!std::isfinite(y0) || !std::isfinite(y1) || y1 == y0) continue;
    // Nearest, halves to even.
    const std::int64_t end = segment_end(std::nearbyint(static_cast<float>(m) * y1), m);
    for (std::int64_t j = next; j <= end; ++j) {
      lut[j] = (static_cast<float>(j) * u - y0) * s / (y1 - y0) + static_cast<float>(i - 1) * s;
    }
    next = std::max(next, end + 1);
  }
}

}  // namespace inferium::units
