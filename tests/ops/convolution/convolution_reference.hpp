/*
 * Computes the expected values that the convolution tests compare with. A conv_problem carries the
 * shapes, including the output shape, which the references take as given rather than infer. The
 * helpers in conv_detail widen its lists to three axes, so one loop nest covers 1-D to 3-D. Shapes
 * and vector sizes are not checked, so callers must pass data that fits the problem.
 */
#pragma once
// Direct convolution references for the convolution tests: nested loops over up to three spatial
// axes in double, written independently of the library's kernels (the transposed form scatters
// every input element where the kernels gather), and small random tensors.

#include <cstdint>
#include <random>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::testing {

// A problem over 1 to 3 spatial axes; the references see it with leading unit axes up to three.
struct conv_problem {
  core::static_shape data;    // [N, C, spatial...]
  core::static_shape filter;  // forward [C_out, C, window...]; transposed [C, C_out, window...]
  core::static_shape output;  // [N, C_out, spatial...]
  // One entry per spatial axis, in the order of the shapes.
  std::vector<std::uint64_t> strides, dilations;
  // Only the begin side shifts positions; the end side shows up solely in the output lengths.
  std::vector<std::int64_t> begin;
};

namespace conv_detail {
// The spatial lengths of a shape (from axis 2) padded in front with ones to three entries.
inline std::vector<std::int64_t> spatial3(const core::static_shape& s) {
  // For example, [1,1,5,6] gives {1, 5, 6}. The rank must be 2 to 5, or the unsigned arithmetic on
  // n wraps.
  std::vector<std::int64_t> r(3, 1);
  const std::size_t n = s.size() - 2;
  for (std::size_t i = 0; i < n; ++i) r[3 - n + i] = static_cast<std::int64_t>(s[2 + i]);
  return r;
}
template <typename T, typename D>
std::vector<std::int64_t> padded3(const std::vector<T>& v, D fill) {
  // Strides and dilations are filled with 1 and paddings with 0, so an added axis has no effect:
  // {2} becomes {1, 1, 2}. At most three entries fit.
  std::vector<std::int64_t> r(3, static_cast<std::int64_t>(fill));
  for (std::size_t i = 0; i < v.size(); ++i) r[3 - v.size() + i] = static_cast<std::int64_t>(v[i]);
  return r;
}
}  // namespace conv_detail

// Gathers each output element from the input positions under its window. The filter is applied
// without flipping it.
template <typename T>
std::vector<double> reference_convolution(const std::vector<T>& x, const std::vector<T>& w,
                                          const conv_problem& p) {
  using namespace conv_detail;
  const auto in = spatial3(p.data), k = spatial3(p.filter), out = spatial3(p.output);
  const auto s = padded3(p.strides, 1), d = padded3(p.dilations, 1), pad = padded3(p.begin, 0);
  const std::int64_t N = p.data[0], C = p.data[1], CO = p.output[1];
  std::vector<double> y(N * CO * out[0] * out[1] * out[2], 0.0);
  for (std::int64_t n = 0; n < N; ++n)
    for (std::int64_t co = 0; co < CO; ++co)
      for (std::int64_t oz = 0; oz < out[0]; ++oz)
        for (std::int64_t oy = 0; oy < out[1]; ++oy)
          for (std::int64_t ox = 0; ox < out[2]; ++ox) {
            double sum = 0;
            for (std::int64_t c = 0; c < C; ++c)
              for (std::int64_t kz = 0; kz < k[0]; ++kz)
                for (std::int64_t ky = 0; ky < k[1]; ++ky)
                  for (std::int64_t kx = 0; kx < k[2]; ++kx) {
                    // Signed arithmetic matters: with padding 1 the first position is 0 * s - 1 +
                    // 0 = -1, which the test below skips, so padding counts as zero.
                    const std::int64_t iz = oz * s[0] - pad[0] + kz * d[0];
                    const std::int64_t iy = oy * s[1] - pad[1] + ky * d[1];
                    const std::int64_t ix = ox * s[2] - pad[2] + kx * d[2];
                    if (iz < 0 || iz >= in[0] || iy < 0 || iy >= in[1] || ix < 0 || ix >= in[2]) continue;
                    const double xv = x[(((n * C + c) * in[0] + iz) * in[1] + iy) * in[2] + ix];
                    // Row-major index with the output channel outermost, then the input channel.
                    const double wv = w[(((co * C + c) * k[0] + kz) * k[1] + ky) * k[2] + kx];
                    sum += xv * wv;
                  }
            y[(((n * CO + co) * out[0] + oz) * out[1] + oy) * out[2] + ox] = sum;
          }
  return y;
}

template <typename T>
std::vector<double> reference_transposed_convolution(const std::vector<T>& x, const std::vector<T>& w,
                                                     const conv_problem& p) {
  using namespace conv_detail;
  const auto in = spatial3(p.data), k = spatial3(p.filter), out = spatial3(p.output);
  const auto s = padded3(p.strides, 1), d = padded3(p.dilations, 1), pad = padded3(p.begin, 0);
  const std::int64_t N = p.data[0], C = p.data[1], CO = p.output[1];
  // The zeros are needed, since several input elements add to the same output element.
  std::vector<double> y(N * CO * out[0] * out[1] * out[2], 0.0);
  for (std::int64_t n = 0; n < N; ++n)
    for (std::int64_t c = 0; c < C; ++c)
      for (std::int64_t iz = 0; iz < in[0]; ++iz)
        for (std::int64_t iy = 0; iy < in[1]; ++iy)
          for (std::int64_t ix = 0; ix < in[2]; ++ix) {
            const double xv = x[(((n * C + c) * in[0] + iz) * in[1] + iy) * in[2] + ix];
            for (std::int64_t co = 0; co < CO; ++co)
              for (std::int64_t kz = 0; kz < k[0]; ++kz)
                for (std::int64_t ky = 0; ky < k[1]; ++ky)
                  for (std::int64_t kx = 0; kx < k[2]; ++kx) {
                    // The forward formula with input and output exchanged: input 2 at stride 2,
                    // padding 1 and window entry 1 lands on 4 - 1 + 1 = 4. Padding therefore crops
                    // the output.
                    const std::int64_t oz = iz * s[0] - pad[0] + kz * d[0];
                    const std::int64_t oy = iy * s[1] - pad[1] + ky * d[1];
                    const std::int64_t ox = ix * s[2] - pad[2] + kx * d[2];
                    if (oz < 0 || oz >= out[0] || oy < 0 || oy >= out[1] || ox < 0 || ox >= out[2]) continue;
                    // Here the input channel is outermost, the reverse of the forward filter.
                    const double wv = w[(((c * CO + co) * k[0] + kz) * k[1] + ky) * k[2] + kx];
                    y[(((n * CO + co) * out[0] + oz) * out[1] + oy) * out[2] + ox] += xv * wv;
                  }
          }
  return y;
}

// An empty shape counts as one element, a zero length as none.
inline std::uint64_t element_count(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (std::uint64_t v : s) n *= v;
  return n;
}

// Floats in [-1, 1] or integers in [-5, 5], from a fixed seed.
template <typename T>
std::vector<T> random_values(std::uint64_t count, std::uint32_t seed) {
  // The generator's sequence is fixed by the standard, but the distributions are not, so values
  // may differ between standard libraries.
  std::mt19937 generator(seed);
  std::vector<T> v(count);
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (T& e : v) e = static_cast<T>(dist(generator));
  } else {
    // Drawn as int because the standard does not allow 8-bit types in this distribution.
    std::uniform_int_distribution<int> dist(-5, 5);
    for (T& e : v) e = static_cast<T>(dist(generator));
  }
  return v;
}

}  // namespace inferium::testing
