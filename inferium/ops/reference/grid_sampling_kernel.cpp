/*
 * Samples each channel plane at positions given by a grid of normalized coordinates. The kernel
 * checks the extents, sets the rounding mode and walks batch, channel and output position, handing
 * each grid pair to the sampler. The sampler turns the pair into element coordinates, bounds them,
 * and combines one, four or sixteen neighbours. Neighbours are read through a single accessor that
 * applies the out-of-range mode, so the interpolation code needs no border cases of its own.
 */
#include "inferium/ops/reference/grid_sampling_kernel.hpp"

#include <array>
#include <cmath>

#include "inferium/core/errors.hpp"
#include "inferium/ops/math/rounding_op.hpp"

namespace inferium::ops {
namespace {

// Coordinates are clamped into this range before they become integers: every value in it is
// exact as a 64-bit integer, and it lies far outside any addressable axis.
constexpr float coordinate_limit = 1099511627776.0f;  // 2^40

float safe_coordinate(float f) {
  // NaN has to be caught first: both comparisons below are false for it, and it would reach the
  // integer conversion unchanged.
  if (std::isnan(f)) return -coordinate_limit;
  if (f < -coordinate_limit) return -coordinate_limit;
  if (f > coordinate_limit) return coordinate_limit;
  return f;
}

struct sampler {
  const float* data;
  std::int64_t h, w;
  grid_sampling_settings settings;

  // With aligned corners -1 and 1 hit the centres of the end elements, otherwise their outer
  // edges. For length 4, g = 1 gives 3 in the first case and 3.5 in the second.
  float denormalize(float g, std::int64_t length) const {
    const float s = static_cast<float>(length);
    if (settings.corner_aligned) return (s - 1.0f) * (g + 1.0f) * 0.5f;
    return ((g + 1.0f) * s - 1.0f) * 0.5f;
  }

  static std::int64_t reflect(std::int64_t r, std::int64_t length, bool aligned) {
    if (aligned) {
      // Mirroring without repeating the end element has period 2 * length - 2. Length 1 would make
      // that zero, so the period 1 stands in and the result is index 0. For length 4, index 4 maps
      // to 6 - 4 = 2.
      const std::int64_t p = length == 1 ? 1 : 2 * length - 2;
      const std::int64_t rr = (r < 0 ? -r : r) % p;
      return rr < length ? rr : p - rr;
    }
    const std::int64_t p = 2 * length;
    // The end elements repeat in this mode. The second modulo lifts a negative remainder into
    // range: for length 4, index -1 becomes 7 and then 8 - 7 - 1 = 0, while index 4 becomes 3.
    const std::int64_t rr = (p + r % p) % p;
    return rr < length ? rr : p - rr - 1;
  }

  // plane points at data[n, c].
  float fetch(const float* plane, std::int64_t r, std::int64_t q) const {
    switch (settings.out_of_range_mode) {
      case grid_out_of_range_mode::edge_clamp:
        r = r < 0 ? 0 : (r >= h ? h - 1 : r);
        q = q < 0 ? 0 : (q >= w ? w - 1 : q);
        break;
      case grid_out_of_range_mode::mirror_reflection:
        r = reflect(r, h, settings.corner_aligned);
        q = reflect(q, w, settings.corner_aligned);
        break;
      default:
        // The zero applies to single neighbours, so a sample near the border blends real values
        // with zeros.
        if (r < 0 || q < 0 || r >= h || q >= w) return 0.0f;
        break;
    }
    return plane[r * w + q];
  }

  // Weights for the neighbours at offsets -1, 0, 1 and 2 from the floor, with t the fraction in
  // [0, 1). w1 serves distances up to 1 and w0 those from 1 to 2. For t = 0.5 they are -0.09375,
  // 0.59375, 0.59375 and -0.09375, which sum to 1.
  static std::array<float, 4> cubic_convolution_weights(float t) {
    const float a = grid_bicubic_parameter;
    const float c0 = a, c1 = 5 * a, c2 = -8 * a, c3 = 4 * a, c4 = a + 2, c5 = a + 3;
    auto w0 = [&](float v) { return ((c0 * v - c1) * v - c2) * v - c3; };
    auto w1 = [&](float v) { return (c4 * v - c5) * v * v + 1; };
    return {w0(1 + t), w1(t), w1(1 - t), w0(2 - t)};
  }

  float interpolate(const float* plane, float gy, float gx) const {
    const float fy = safe_coordinate(denormalize(gy, h));
    const float fx = safe_coordinate(denormalize(gx, w));
    switch (settings.interpolation) {
      case grid_interpolation_mode::nearest_sampling:
        // The rounding follows the current mode, which the kernel's guard sets to nearest: a tie
        // goes to the even index, so 2.5 reads element 2.
        return fetch(plane, static_cast<std::int64_t>(std::nearbyint(fy)),
                     static_cast<std::int64_t>(std::nearbyint(fx)));
      case grid_interpolation_mode::bicubic_sampling: {
        const float y0 = std::floor(fy), x0 = std::floor(fx);
        const auto wy = cubic_convolution_weights(fy - y0);
        const auto wx = cubic_convolution_weights(fx - x0);
        const auto iy = static_cast<std::int64_t>(y0), ix = static_cast<std::int64_t>(x0);
        float result = 0.0f;
        for (int i = 0; i < 4; ++i) {
          float row = 0.0f;
          for (int j = 0; j < 4; ++j) row += fetch(plane, iy - 1 + i, ix - 1 + j) * wx[j];
          result += row * wy[i];
        }
        return result;
      }
      default: {
        const float y0 = std::floor(fy), x0 = std::floor(fx);
        const float dy = fy - y0, dx = fx - x0;
        const auto iy = static_cast<std::int64_t>(y0), ix = static_cast<std::int64_t>(x0);
        const float a = fetch(plane, iy, ix), b = fetch(plane, iy, ix + 1);
        const float d = fetch(plane, iy + 1, ix), e = fetch(plane, iy + 1, ix + 1);
        // The lower row is weighted by dy and the upper one by 1 - dy. With a = 0, b = 4, d = 8, e
        // = 12, dx = 0.25 and dy = 0.5 the rows give 1 and 9, and the result is 5.
        return (e * dx + (1 - dx) * d) * dy + ((1 - dx) * a + b * dx) * (1 - dy);
      }
    }
  }
};

}  // namespace

void grid_sampling_kernel(const float* data, const float* grid, float* out, const grid_sampling_extents& e,
                          const grid_sampling_settings& settings) {
  INFERIUM_CHECK(e.n >= 0 && e.c >= 0 && e.h >= 0 && e.w >= 0 && e.out_h >= 0 && e.out_w >= 0,
                 "Grid sampling: negative tensor length");
  const std::int64_t out_count = e.n * e.c * e.out_h * e.out_w;
  // Leaving here comes before the plane and pointer checks, so an empty output is accepted with
  // null buffers or an empty plane.
  if (out_count == 0) return;
  INFERIUM_CHECK(e.h > 0 && e.w > 0, "Grid sampling: the data has an empty plane [", e.h, ", ", e.w,
                 "] but the output is not empty");
  INFERIUM_CHECK(data != nullptr && grid != nullptr && out != nullptr, "Grid sampling: missing buffer");
  float_mode_guard guard;
  const sampler s{data, e.h, e.w, settings};
  const std::int64_t plane = e.h * e.w;
  for (std::int64_t n = 0; n < e.n; ++n) {
    const float* grid_n = grid + n * e.out_h * e.out_w * 2;
    for (std::int64_t c = 0; c < e.c; ++c) {
      const float* plane_ptr = data + (n * e.c + c) * plane;
      float* out_ptr = out + (n * e.c + c) * e.out_h * e.out_w;
      for (std::int64_t y = 0; y < e.out_h; ++y)
        for (std::int64_t x = 0; x < e.out_w; ++x) {
          const float* g = grid_n + (y * e.out_w + x) * 2;
          // A grid pair stores the column first, while interpolate takes the row first, hence the
          // swapped order.
          out_ptr[y * e.out_w + x] = s.interpolate(plane_ptr, g[1], g[0]);
        }
    }
  }
}

}  // namespace inferium::ops
