/*
 * Generates the normalised corner boxes of each grid position of a layer, followed by a second
 * output row of variances. The box count per position comes from the attributes alone, sets the
 * row length, and is computed again inside the kernel, which checks the output shape against it.
 * The kernel then walks the positions row by row with one running write offset, which has to land
 * exactly on the counted end after each position. Counting and generating are separate logic, so a
 * change to which boxes are written needs a matching change in the count.
 */
#include "inferium/ops/reference/anchor_box_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

// Ratios are compared at this scale by the normaliser and within this tolerance by the kernel.
constexpr double ratio_scale = 1e6;
constexpr double ratio_tolerance = 1e-6;

float quantised(float r) {
  return static_cast<float>(std::round(static_cast<double>(r) * ratio_scale) / ratio_scale);
}

}  // namespace

// The ordered set drops duplicates and sorts, and 1 goes in even when the list is empty. With
// flip, {2, 0.5} yields 0.5, 1 and 2, as each reciprocal is already present.
std::vector<float> normalized_aspect_ratios(const std::vector<float>& aspect_ratios, bool flip) {
  std::set<float> ratios;
  for (float r : aspect_ratios) {
    ratios.insert(quantised(r));
    if (flip) ratios.insert(quantised(1.0f / r));
  }
  ratios.insert(1.0f);
  return {ratios.begin(), ratios.end()};
}

std::int64_t anchor_box_count(const anchor_box_attributes& a) {
  const auto c = static_cast<std::int64_t>(normalized_aspect_ratios(a.aspect_ratios, a.flip).size());
  const auto mins = static_cast<std::int64_t>(a.min_sizes.size());
  const auto maxs = static_cast<std::int64_t>(a.max_sizes.size());
  // With per-size ratios each minimum size gets all c ratios and each maximum size one more box:
  // ratios {0.5, 1, 2}, two minimum sizes and one maximum size give 3 * 2 + 1 = 7. Otherwise each
  // minimum size gets a square and the ratios other than 1 are added once: 3 + 2 - 1 = 4.
  std::int64_t n = a.per_size_ratio_boxes ? c * mins + maxs : c + mins - 1;
  if (!a.fixed_sizes.empty()) n = c * static_cast<std::int64_t>(a.fixed_sizes.size());
  const auto per_density = a.fixed_ratios.empty() ? c : static_cast<std::int64_t>(a.fixed_ratios.size());
  for (float d : a.densities) {
    // A density that is not finite or does not fit a 32-bit length cannot be truncated to an
    // integer safely; the count arithmetic below is overflow-checked as well.
    INFERIUM_CHECK(std::isfinite(d) && std::fabs(d) < 2147483648.0f, "anchor boxes: density ", d,
                   " is not a finite value of a usable size");
    const auto t = static_cast<std::int64_t>(std::trunc(d));
    // Density t turns one box per ratio into a t by t grid, so t * t - 1 boxes join the one
    // already counted: one fixed size, ratio 1 alone and density 2 take the count from 1 to 4. The
    // square cannot overflow, since t stays below 2^31 in magnitude.
    std::int64_t term = 0;
    INFERIUM_CHECK(
        !__builtin_mul_overflow(t * t - 1, per_density, &term) && !__builtin_add_overflow(n, term, &n),
        "anchor boxes: the densities make the box count overflow");
  }
  INFERIUM_CHECK(n >= 1, "anchor boxes: the attributes give ", n,
                 " boxes per position; at least 1 is needed");
  return n;
}

template <typename T>
std::int64_t anchor_box_row_length(const T* layer, std::size_t layer_count, const anchor_box_attributes& a) {
  INFERIUM_CHECK(layer_count >= 2, "anchor boxes need two layer sizes, got ", layer_count);
  const auto H = static_cast<std::int64_t>(layer[0]);
  const auto W = static_cast<std::int64_t>(layer[1]);
  INFERIUM_CHECK(H >= 0 && W >= 0, "anchor boxes need a non-negative layer size, got ", H, "x", W);
  const std::int64_t P = anchor_box_count(a);
  INFERIUM_CHECK(
      P >= 0 && H <= (std::int64_t{1} << 20) && W <= (std::int64_t{1} << 20) && P <= (std::int64_t{1} << 16),
      "anchor box layer or box count too large");
  // The limits above bound this product by 2^2 * 2^20 * 2^20 * 2^16 = 2^58, which fits a signed
  // 64-bit value.
  return 4 * H * W * P;
}

template <typename T>
void anchor_box_kernel(const T* layer, std::size_t layer_count, const T* image, std::size_t image_count,
                       float* output, std::size_t output_count, const std::vector<std::int64_t>& output_dims,
                       const anchor_box_attributes& a) {
  INFERIUM_CHECK(layer_count >= 2 && image_count >= 2,
                 "anchor boxes need two layer sizes and two image sizes, got ", layer_count, " and ",
                 image_count);
  const std::int64_t N1 = anchor_box_row_length(layer, layer_count, a);
  const auto H = static_cast<std::int64_t>(layer[0]);
  const auto W = static_cast<std::int64_t>(layer[1]);
  const auto IH = static_cast<std::int64_t>(image[0]);
  const auto IW = static_cast<std::int64_t>(image[1]);
  INFERIUM_CHECK(IH > 0 && IW > 0, "anchor boxes need a positive image size, got ", IH, "x", IW);
  INFERIUM_CHECK(a.variances.empty() || a.variances.size() == 1 || a.variances.size() == 4,
                 "anchor boxes take 0, 1 or 4 variances, got ", a.variances.size());
  // The loop over the fixed sizes reads the densities by the same index.
  INFERIUM_CHECK(a.densities.size() >= a.fixed_sizes.size(),
                 "anchor boxes need a density for every fixed size, got ", a.densities.size(),
                 " densities for ", a.fixed_sizes.size(), " fixed sizes");
  const std::int64_t P = anchor_box_count(a);
  INFERIUM_CHECK(output_dims.size() == 2 && output_dims[0] == 2 && output_dims[1] == N1 &&
                     output_count == static_cast<std::size_t>(2 * N1),
                 "anchor box output must have shape [2, ", N1, "] for this layer and these attributes");

  const float IWI = 1.0f / static_cast<float>(IW);
  const float IHI = 1.0f / static_cast<float>(IH);

  // Keeps the order of the attribute, which fixes the order of the boxes, whereas the normalised
  // set is sorted. A ratio already present is skipped along with its reciprocal: {2, 0.5} with
  // flip gives 1, 2, 0.5.
  std::vector<float> R{1.0f};
  for (float r : a.aspect_ratios) {
    bool seen = false;
    for (float e : R) {
      if (std::fabs(static_cast<double>(r - e)) < ratio_tolerance) seen = true;
    }
    if (seen) continue;
    R.push_back(r);
    if (a.flip) R.push_back(1.0f / r);
  }
  std::vector<float> V = a.variances;
  if (V.empty()) V = {0.1f};

  std::vector<float> S = a.min_sizes;
  float s = a.step;
  if (!a.per_size_ratio_boxes) {
    // In this mode the step and the minimum sizes are fractions of the image height, and a step of
    // -1 selects image height over layer height.
    s = s == -1.0f ? static_cast<float>(IH) / static_cast<float>(H) : s * static_cast<float>(IH);
    for (float& v : S) v *= static_cast<float>(IH);
  }
  float step_x = s;
  float step_y = s;
  // A zero step derives one spacing per axis: image width 300 over 3 columns gives 100, so the
  // centres below fall at 50, 150 and 250.
  if (s == 0.0f) {
    step_x = static_cast<float>(IW) / static_cast<float>(W);
    step_y = static_cast<float>(IH) / static_cast<float>(H);
  }

  std::int64_t k = 0;
  std::int64_t position_end = 0;
  auto write_box = [&](float x0, float y0, float x1, float y1) {
    // The attribute combinations that generate more boxes than counted stop here, before the write.
    INFERIUM_CHECK(k + 4 <= position_end, "anchor box attributes generate more than ", P,
                   " boxes per position");
    output[k] = x0;
    output[k + 1] = y0;
    output[k + 2] = x1;
    output[k + 3] = y1;
    k += 4;
  };

  for (std::int64_t h = 0; h < H; ++h) {
    for (std::int64_t w = 0; w < W; ++w) {
      // Moves the limit that write_box enforces by one position's share of floats.
      position_end += 4 * P;
      float cx, cy;
      if (s == 0.0f) {
        cx = (static_cast<float>(w) + 0.5f) * step_x;
        cy = (static_cast<float>(h) + 0.5f) * step_y;
      } else {
        cx = (a.offset + static_cast<float>(w)) * s;
        cy = (a.offset + static_cast<float>(h)) * s;
      }
      for (std::size_t j = 0; j < a.fixed_sizes.size(); ++j) {
        const float f = a.fixed_sizes[j];
        // With 0 as the first argument, std::max turns a negative or NaN size into 0 before the
        // unsigned conversion. The shift below drops the remainder, so size 5 gives a half of 2.
        const auto u = static_cast<std::uint64_t>(std::max(0.0f, std::trunc(f)));
        const float hu = static_cast<float>(u >> 1);
        const auto d = static_cast<std::int64_t>(std::trunc(a.densities[j]));
        auto grid = [&](float hw, float hh) {
          if (d <= 0) return;
          // Neighbouring centres lie one whole-pixel shift apart, around the position's centre:
          // size 32 and density 2 give a shift of 16 and columns at cx - 16 + 8 = cx - 8 and at cx
          // + 8.
          const auto shift = static_cast<std::int64_t>(std::trunc(f / static_cast<float>(d)));
          for (std::int64_t row = 0; row < d; ++row) {
            for (std::int64_t col = 0; col < d; ++col) {
              const float x = static_cast<float>(col * shift) + (cx - hu + static_cast<float>(shift) * 0.5f);
              const float y = static_cast<float>(row * shift) + (cy - hu + static_cast<float>(shift) * 0.5f);
              // These boxes are cut to the image even when clip is off.
              write_box(std::max((x - hw) * IWI, 0.0f), std::max((y - hh) * IHI, 0.0f),
                        std::min((x + hw) * IWI, 1.0f), std::min((y + hh) * IHI, 1.0f));
            }
          }
        };
        if (a.fixed_ratios.empty()) {
          if (!a.densities.empty()) grid(static_cast<float>(u) * 0.5f, static_cast<float>(u) * 0.5f);
          for (float r : R) {
            if (std::fabs(static_cast<double>(r) - 1.0) < ratio_tolerance) continue;
            // Multiplying and dividing by sqrt(r) keeps the area: size 32 and ratio 4 give half
            // extents 32 and 8, a 64 x 16 box. Ratio 1 is skipped because its square was written
            // before the loop.
            grid(f * 0.5f * std::sqrt(r), f * 0.5f / std::sqrt(r));
          }
        } else {
          for (float r : a.fixed_ratios) grid(f * 0.5f * std::sqrt(r), f * 0.5f / std::sqrt(r));
        }
      }
      for (std::size_t i = 0; i < S.size(); ++i) {
        auto square = [&](float m) {
          write_box((cx - m) * IWI, (cy - m) * IHI, (cx + m) * IWI, (cy + m) * IHI);
        };
        auto max_box = [&] {
          // The side is the geometric mean of the paired sizes: 16 and 36 give sqrt(576) = 24, so
          // half extent 12.
          if (i < a.max_sizes.size()) square(std::sqrt(S[i] * a.max_sizes[i]) * 0.5f);
        };
        auto ratio_boxes = [&] {
          // Without per-size ratios the ratio boxes appear once per position, after the last
          // minimum size, yet take their size from the first.
          if (!a.per_size_ratio_boxes && i + 1 != S.size()) return;
          const float b = a.per_size_ratio_boxes ? S[i] : S[0];
          for (float r : R) {
            if (std::fabs(static_cast<double>(r - 1.0f)) < ratio_tolerance) continue;
            const float hw = b * 0.5f * std::sqrt(r);
            const float hh = b * 0.5f / std::sqrt(r);
            write_box((cx - hw) * IWI, (cy - hh) * IHI, (cx + hw) * IWI, (cy + hh) * IHI);
          }
        };
        square(S[i] * 0.5f);
        if (a.max_box_before_ratio_boxes) {
          max_box();
          ratio_boxes();
        } else {
          ratio_boxes();
          max_box();
        }
      }
      // Fewer boxes than counted would leave part of the output unwritten.
      INFERIUM_CHECK(k == position_end, "anchor box attributes generate fewer than ", P,
                     " boxes per position");
    }
  }
  if (a.clip) {
    for (std::int64_t i = 0; i < N1; ++i) output[i] = std::clamp(output[i], 0.0f, 1.0f);
  }
  for (std::int64_t b = 0; b < H * W * P; ++b) {
    // The second row starts at N1. One variance fills it; four repeat in corner order x0, y0, x1,
    // y1.
    for (int c = 0; c < 4; ++c)
      output[N1 + 4 * b + c] = V.size() == 1 ? V[0] : V[static_cast<std::size_t>(c)];
  }
}

// The templates are defined in this source file, so each layer element type that callers use needs
// an explicit instantiation here.
#define INFERIUM_ANCHOR_BOX_INSTANCE(T)                                                                 \
  template std::int64_t anchor_box_row_length<T>(const T*, std::size_t, const anchor_box_attributes&);  \
  template void anchor_box_kernel<T>(const T*, std::size_t, const T*, std::size_t, float*, std::size_t, \
                                     const std::vector<std::int64_t>&, const anchor_box_attributes&);
INFERIUM_ANCHOR_BOX_INSTANCE(std::int8_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::int16_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::int32_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::int64_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::uint8_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::uint16_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::uint32_t)
INFERIUM_ANCHOR_BOX_INSTANCE(std::uint64_t)
#undef INFERIUM_ANCHOR_BOX_INSTANCE

}  // namespace inferium::ops
