// Inverse tone look-up tables and colour-matrix helpers of the GPU tone units.

#include "inferium/units/gpu/tone_tables.hpp"

#include <algorithm>
#include <cmath>

#include "inferium/units/framework/unit_status.hpp"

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

void load_tone_table(const std::vector<double>* values, float* table, float& peak) {
  if (table == nullptr) return;
  if (values && values->size() == tone_table_entries) {
    for (std::size_t i = 0; i < tone_table_entries; ++i) table[i] = static_cast<float>((*values)[i]);
    if (std::isnormal(table[tone_table_entries - 1])) {
      peak = table[tone_table_entries - 1];
    } else {
      table[tone_table_entries - 1] = peak;
      if (unit_log_min_level() <= 4)
        log_text(4, {}, "the tone table's last value is not a normal number: the peak stays");
    }
  } else if (unit_log_min_level() <= 4) {
    log_text(4, {}, "the tone table does not hold 2049 values: the previous table stays");
  }
  // The peak also follows the table's entries, where a kernel may read it.
  table[tone_table_entries] = peak;
}

namespace {

// How the two builders differ: the exponent of the curve, how a segment's end is rounded and
// whether levels below the toe are replaced by a power curve.
struct inverse_curve {
  float exponent = 1.0f;
  bool nearest_end = false;  // nearest (halves to even); otherwise rounded down
  bool toe = false;
};

// The level that table entry `index` gives: index / 2048 x T[index] / P, to the curve's exponent.
float curve_level(const float* table, std::int32_t index, float peak, float exponent) {
  const float level = static_cast<float>(index) * tone_index_scale_f * table[index] / peak;
  return exponent == 1.0f ? level : std::pow(level, exponent);
}

void fill_inverse_lut(const float* table, float peak, float k, std::uint32_t count, float* lut,
                      const inverse_curve& curve) {
  if (table == nullptr || lut == nullptr || count < 2) return;
  const std::uint32_t m = count - 1;
  // Which entries a segment wrote: those no segment reaches are filled in below.
  std::vector<bool> reached(count, false);
  lut[0] = 0.0f;
  lut[m] = 1.0f;
  lut[count] = 1.0f;
  reached[0] = reached[m] = true;
  const float s_x = 1.0f / (k - 1.0f);
  const float s_b = tone_span_b / (k - 1.0f);
  const float u = 1.0f / static_cast<float>(m);
  std::int64_t next = 1;
  std::int64_t low = 0;
  for (std::uint32_t i = 1; i + 1 <= m; ++i) {
    const std::int32_t a = node_index(static_cast<float>(i - 1) * s_b);
    const std::int32_t b = node_index(static_cast<float>(i) * s_b);
    const float y0 = curve_level(table, a, peak, curve.exponent);
    const float y1 = curve_level(table, b, peak, curve.exponent);
    if (!std::isfinite(y0) || !std::isfinite(y1) || y1 == y0) continue;
    const float scaled = static_cast<float>(m) * y1;
    const std::int64_t end = segment_end(curve.nearest_end ? std::nearbyint(scaled) : std::floor(scaled), m);
    for (std::int64_t j = next; j <= end; ++j) {
      const float v = (static_cast<float>(j) * u - y0) * s_x / (y1 - y0) + static_cast<float>(i - 1) * s_x;
      lut[j] = v;
      reached[j] = true;
      if (v < tone_toe_level_e) low = j;
    }
    next = std::max(next, end + 1);
  }
  // Entries between two reached ones lie on the line through them.
  std::uint32_t before = 0;
  for (std::uint32_t j = 1; j <= m; ++j) {
    if (!reached[j]) continue;
    for (std::uint32_t g = before + 1; g < j; ++g) {
      const float t = static_cast<float>(g - before) / static_cast<float>(j - before);
      lut[g] = lut[before] + (lut[j] - lut[before]) * t;
    }
    before = j;
  }
  if (curve.toe && low > 1) {
    const float q = lut[low];
    const float r = static_cast<float>(low) * u;
    for (std::int64_t j = 1; j < low; ++j) {
      lut[j] = std::pow((static_cast<float>(j) * u) / r, tone_toe_exponent_g) * q;
    }
  }
}

}  // namespace

void build_inverse_tone_lut(const float* table, float peak, float k, std::uint32_t count, float* lut) {
  fill_inverse_lut(table, peak, k, count, lut, inverse_curve{1.0f, false, true});
}

void build_gamma_inverse_tone_lut(const float* table, float peak, float exponent, float k,
                                  std::uint32_t count, float* lut) {
  fill_inverse_lut(table, peak, k, count, lut, inverse_curve{exponent, true, false});
}

}  // namespace inferium::units
