/*
 * Checks the grid sampling kernel, which reads planes of data at normalized positions, against a
 * plain double-precision reference and small worked examples. The reference turns a grid value
 * into an index, maps the neighbours that fall outside the plane according to the mode, and sums
 * them with the weights of the chosen interpolation. A random run covers the combinations of
 * interpolation, out-of-range mode and alignment. The other tests deal with rounding ties,
 * infinite, NaN and huge positions, axes of length one and empty planes.
 */
#include "inferium/ops/reference/grid_sampling_kernel.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace inferium::ops {
namespace {

// Reference written from the textbook definitions in double precision: the axis index maps of
// constant, edge, symmetric (not aligned) and reflect (aligned) padding, the bilinear weights,
// ties-to-even rounding and the Keys cubic convolution kernel.
struct reference_sampler {
  // Held by reference, so the vector must outlive the sampler.
  const std::vector<float>& data;
  std::int64_t h, w;
  grid_sampling_settings s;

  double denorm(double g, std::int64_t len) const {
    // Aligned, -1 and 1 fall on the centres of the first and last elements, 0 and len - 1.
    // Otherwise they fall on the outer edges, -0.5 and len - 0.5. For len 4, g = 0 gives 1.5
    // either way.
    return s.corner_aligned ? (g + 1) / 2 * (len - 1) : ((g + 1) * len - 1) / 2;
  }
  // -1 when the index reads as zero.
  std::int64_t map(std::int64_t r, std::int64_t len) const {
    switch (s.out_of_range_mode) {
      case grid_out_of_range_mode::zero_fill:
        return r < 0 || r >= len ? -1 : r;
      case grid_out_of_range_mode::edge_clamp:
        return r < 0 ? 0 : (r >= len ? len - 1 : r);
      default:
        // Aligned mirroring turns at the element centres and does not repeat the end: for len 4,
        // -1 reads 1 and 4 reads 2. The other form turns at the edges and repeats it: -1 reads 0
        // and 4 reads 3.
        if (s.corner_aligned) {
          // With one element the step below would only flip the sign of r, and the loop would
          // never end.
          if (len == 1) return 0;
          while (r < 0 || r >= len) r = r < 0 ? -r : 2 * (len - 1) - r;
        } else {
          while (r < 0 || r >= len) r = r < 0 ? -r - 1 : 2 * len - 1 - r;
        }
        return r;
    }
  }
  double at(std::int64_t plane, std::int64_t r, std::int64_t q) const {
    const auto rr = map(r, h), qq = map(q, w);
    // One axis outside is enough to make the element zero.
    if (rr < 0 || qq < 0) return 0.0;
    return data[static_cast<std::size_t>(plane * h * w + rr * w + qq)];
  }
  static double keys(double x) {
    const double a = grid_bicubic_parameter;
    x = std::fabs(x);
    // The two pieces meet at x = 1, where both are 0, and the first is 1 at x = 0. At a whole
    // index the sample is therefore the element itself.
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
  }
  static std::int64_t round_even(double f) {
    // Built on floor, so the result doesn't depend on the rounding mode: 0.5 gives 0, 1.5 gives 2,
    // and -0.5 has floor -1, which is odd, and gives 0.
    const double fl = std::floor(f);
    const double frac = f - fl;
    auto i = static_cast<std::int64_t>(fl);
    if (frac > 0.5 || (frac == 0.5 && (i % 2 != 0))) ++i;
    return i;
  }
  double sample(std::int64_t plane, double gy, double gx) const {
    const double fy = denorm(gy, h), fx = denorm(gx, w);
    // Floor rather than a plain cast, which would truncate toward zero: -0.5 has to give index -1
    // with fraction 0.5.
    const auto y0 = static_cast<std::int64_t>(std::floor(fy)), x0 = static_cast<std::int64_t>(std::floor(fx));
    const double ty = fy - y0, tx = fx - x0;
    switch (s.interpolation) {
      case grid_interpolation_mode::nearest_sampling:
        return at(plane, round_even(fy), round_even(fx));
      case grid_interpolation_mode::bicubic_sampling: {
        double sum = 0;
        // The four taps per axis lie at y0 - 1 to y0 + 2, and ty - i is the distance from the
        // position to tap i.
        for (int i = -1; i <= 2; ++i)
          for (int j = -1; j <= 2; ++j) sum += at(plane, y0 + i, x0 + j) * keys(ty - i) * keys(tx - j);
        return sum;
      }
      default:
        return at(plane, y0, x0) * (1 - ty) * (1 - tx) + at(plane, y0, x0 + 1) * (1 - ty) * tx +
               at(plane, y0 + 1, x0) * ty * (1 - tx) + at(plane, y0 + 1, x0 + 1) * ty * tx;
    }
  }
};

std::vector<float> run(const std::vector<float>& data, const std::vector<float>& grid,
                       const grid_sampling_extents& e, const grid_sampling_settings& s) {
  // The fill value lies far outside the data used here, so an output the kernel did not write
  // shows up in the comparison.
  std::vector<float> out(static_cast<std::size_t>(e.n * e.c * e.out_h * e.out_w), -777.0f);
  grid_sampling_kernel(data.data(), grid.data(), out.data(), e, s);
  return out;
}

TEST(GridSamplingKernel, AllModesMatchTheTextbookDefinitions) {
  // Height and width differ, for the input as well as the output, so swapped axes would show.
  const grid_sampling_extents e{2, 2, 3, 4, 3, 5};
  std::mt19937 gen(7);
  // Positions reach past -1 and 1 so that the out-of-range modes come into play.
  std::uniform_real_distribution<float> value(-2.0f, 2.0f), position(-1.4f, 1.4f);
  std::vector<float> data(static_cast<std::size_t>(e.n * e.c * e.h * e.w));
  for (auto& v : data) v = value(gen);
  std::vector<float> grid(static_cast<std::size_t>(e.n * e.out_h * e.out_w * 2));
  for (auto& v : grid) v = position(gen);
  grid[0] = -1.0f;  // the exact ends too
  grid[1] = 1.0f;
  for (auto interp : {grid_interpolation_mode::bilinear_sampling, grid_interpolation_mode::bicubic_sampling,
                      grid_interpolation_mode::nearest_sampling})
    for (auto mode : {grid_out_of_range_mode::zero_fill, grid_out_of_range_mode::edge_clamp,
                      grid_out_of_range_mode::mirror_reflection})
      for (bool aligned : {false, true}) {
        const grid_sampling_settings s{aligned, interp, mode};
        const auto out = run(data, grid, e, s);
        const reference_sampler ref{data, e.h, e.w, s};
        for (std::int64_t n = 0; n < e.n; ++n)
          for (std::int64_t c = 0; c < e.c; ++c)
            for (std::int64_t y = 0; y < e.out_h; ++y)
              for (std::int64_t x = 0; x < e.out_w; ++x) {
                const auto gi = static_cast<std::size_t>(((n * e.out_h + y) * e.out_w + x) * 2);
                // The grid stores the column position before the row position, while sample takes
                // the row first.
                const double expected = ref.sample(n * e.c + c, grid[gi + 1], grid[gi]);
                const float got = out[static_cast<std::size_t>(((n * e.c + c) * e.out_h + y) * e.out_w + x)];
                ASSERT_NEAR(got, expected, 1e-4)
                    << "interp " << int(interp) << " mode " << int(mode) << " aligned " << aligned << " at "
                    << n << "," << c << "," << y << "," << x;
              }
      }
}

TEST(GridSamplingKernel, HandWorkedTwoByTwo) {
  const std::vector<float> data{1, 2, 3, 4};
  const grid_sampling_extents e{1, 1, 2, 2, 1, 1};
  using m = grid_out_of_range_mode;
  struct row {
    float gx, gy;
    bool aligned;
    m mode;
    float expected;
  };
  // At (0, 0) the four elements weigh the same: 10 / 4 = 2.5. At (-1, -1) not aligned, both
  // indices are -0.5, so with zero fill only the element 1 counts, at 0.5 * 0.5 = 0.25; with
  // clamping all four neighbours read 1.
  const row rows[] = {{0, 0, false, m::zero_fill, 2.5f},
                      {0, 0, true, m::zero_fill, 2.5f},
                      {-1, -1, true, m::zero_fill, 1.0f},
                      {-1, -1, false, m::zero_fill, 0.25f},
                      {-1, -1, false, m::edge_clamp, 1.0f}};
  for (const auto& r : rows) {
    const auto out =
        run(data, {r.gx, r.gy}, e, {r.aligned, grid_interpolation_mode::bilinear_sampling, r.mode});
    EXPECT_FLOAT_EQ(out[0], r.expected) << r.gx << " " << r.gy << " " << r.aligned;
  }
}

TEST(GridSamplingKernel, NearestTiesGoToEvenWhateverTheCallersRoundingMode) {
  // The rounding mode belongs to the whole thread, so it is saved and put back before the
  // expectations run.
  const std::int32_t saved = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  const grid_sampling_settings s{false, grid_interpolation_mode::nearest_sampling,
                                 grid_out_of_range_mode::zero_fill};
  // Width 2, g = 0: column 0.5 reads column 0. Width 4, g = 0: column 1.5 reads column 2.
  const auto two = run({10, 11}, {0, 0}, {1, 1, 1, 2, 1, 1}, s);
  const auto four = run({10, 11, 12, 13}, {0, 0}, {1, 1, 1, 4, 1, 1}, s);
  // The kernel must also leave the caller's mode as it found it.
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  std::fesetround(saved);
  EXPECT_EQ(two[0], 10.0f);
  EXPECT_EQ(four[0], 12.0f);
}

TEST(GridSamplingKernel, NonFiniteAndHugeGridValuesReadAsFarOutside) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> data{1, 2, 3, 4};
  const grid_sampling_extents e{1, 1, 2, 2, 1, 4};
  // Pairs of column and row: at least the column is NaN or far outside in all four, so zero fill
  // has to give exactly 0.
  const std::vector<float> grid{nan, 0, inf, 0.5f, -inf, -0.5f, 1e30f, -1e30f};
  for (auto interp : {grid_interpolation_mode::bilinear_sampling, grid_interpolation_mode::bicubic_sampling,
                      grid_interpolation_mode::nearest_sampling}) {
    const auto zero = run(data, grid, e, {false, interp, grid_out_of_range_mode::zero_fill});
    for (float v : zero) EXPECT_EQ(v, 0.0f);
    const auto edge = run(data, grid, e, {true, interp, grid_out_of_range_mode::edge_clamp});
    // NaN column: clamped to column 0; +inf and 1e30: the last column; -inf: the first.
    EXPECT_TRUE(std::isfinite(edge[0]));
    EXPECT_TRUE(std::isfinite(edge[1]));
    EXPECT_TRUE(std::isfinite(edge[2]));
    EXPECT_TRUE(std::isfinite(edge[3]));
    // Where a far position lands after mirroring is not fixed here, only that the result is
    // finite.
    const auto mirror = run(data, grid, e, {false, interp, grid_out_of_range_mode::mirror_reflection});
    for (float v : mirror) EXPECT_TRUE(std::isfinite(v));
  }
  const auto edge =
      run(data, {inf, -1, -inf, 1}, {1, 1, 2, 2, 1, 2},
          {true, grid_interpolation_mode::nearest_sampling, grid_out_of_range_mode::edge_clamp});
  // Column +inf is clamped to the last one and g = -1 is the first row, which reads 2; the second
  // position is the opposite corner, 3.
  EXPECT_EQ(edge[0], 2.0f);
  EXPECT_EQ(edge[1], 3.0f);
}

TEST(GridSamplingKernel, AxisOfLengthOneMirrorsToItsOnlyElementWhenAligned) {
  const auto out =
      run({5, 6}, {0.3f, 0.9f, -0.7f, -1.3f}, {1, 1, 1, 2, 1, 2},
          {true, grid_interpolation_mode::bilinear_sampling, grid_out_of_range_mode::mirror_reflection});
  // Row coordinate (len 1, aligned) is 0 for every g; the column interpolates between 5 and 6.
  EXPECT_NEAR(out[0], 5.0f + 0.65f, 1e-6);
  // Column -0.7 maps to (-0.7 + 1) / 2 * 1 = 0.15, and likewise 0.3 maps to 0.65 for the first
  // output.
  EXPECT_NEAR(out[1], 5.0f + 0.15f, 1e-6);
}

TEST(GridSamplingKernel, EmptyPlaneWithNonEmptyOutputIsRejected) {
  std::vector<float> out(1);
  const std::vector<float> grid{0, 0};
  // A height of 0 leaves nothing to read for the one output element, so the call has to throw
  // before it touches the null data.
  EXPECT_ANY_THROW(grid_sampling_kernel(nullptr, grid.data(), out.data(), {1, 1, 0, 2, 1, 1}, {}));
  EXPECT_ANY_THROW(grid_sampling_kernel(nullptr, grid.data(), out.data(), {1, -1, 2, 2, 1, 1}, {}));
  // With no channels the output is empty as well, so null pointers are accepted.
  EXPECT_NO_THROW(grid_sampling_kernel(nullptr, nullptr, nullptr, {1, 0, 2, 2, 1, 1}, {}));
}

}  // namespace
}  // namespace inferium::ops
