// The convolution kernel of one row or one column of taps (Inception v3's 1x7, 7x1, 1x3 and 3x1
// windows), run directly: against the convolution written out here in double over every window,
// with its bias, relu and added tensor, data and output in the plain or in the channels-blocked
// layout, on images where the taps at the ends read only padding for some or all outputs (a
// window taller than the image), a batch of two and odd sizes; bit for bit the same made for one
// thread and for eight (in bands of rows, a window's taps reading across them), run on 1, 3 and 8
// threads. The direct kernel's form of these windows (and of a 5x5 one) over larger images the
// same way, and in its AVX2 forms too. And the shapes they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

namespace inferium::compute {
namespace {

using dnnl_conv::conv_shape;
using dnnl_conv::conv_step;

struct line_case {
  std::int64_t taps_h, taps_w;
  conv_shape shape;
  bool bias, relu, adds, blocked;
  bool direct = false;  // the direct kernel's form (direct_taps_fits)
};

TEST(LineTaps, AgreesWithTheConvolutionInDoubleOnAnyThreadCount) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const line_case cases[] = {
      {1, 7, {1, 64, 160, 12, 12}, true, true, false, true},
      {7, 1, {3, 72, 48, 9, 13}, true, false, false, false},
      {1, 3, {1, 128, 16, 5, 5}, false, true, true, true},
      {3, 1, {1, 64, 32, 5, 7}, true, true, true, false},
      // Taller than the image: the first and last taps read only padding and are left out.
      {5, 1, {1, 64, 16, 2, 4}, true, false, false, true},
      {1, 7, {1, 64, 16, 3, 3}, false, false, true, false},
      // The direct kernel: a row's taps from a copy with a border of 3 (the blocked data, and the
      // plain with an added tensor); a column's from the blocked data where it is, its first and
      // last rows' outer taps left out, two images with an added tensor, and from the plain data
      // copied; a column taller than the image.
      {1, 7, {1, 64, 160, 12, 12}, true, true, false, true, true},
      {1, 3, {1, 24, 32, 10, 9}, true, false, true, false, true},
      {7, 1, {2, 32, 48, 11, 13}, true, false, true, true, true},
      {7, 1, {1, 16, 32, 9, 10}, false, true, false, false, true},
      {5, 1, {1, 16, 16, 3, 30}, true, true, false, true, true},
      // Over up to 8x8 pixels at AVX2's width: a row of 3 over 5x5 (two images, an added
      // tensor), a column of 3 over 5x6 from the plain data, a column taller than the image.
      {1, 3, {2, 32, 48, 5, 5}, true, true, true, true, true},
      {3, 1, {1, 24, 32, 5, 6}, false, false, false, false, true},
      {7, 1, {1, 16, 16, 4, 5}, true, true, false, true, true},
      // And a 5x5 window, from a copy with a border of 2, with an added tensor.
      {5, 5, {1, 24, 32, 11, 10}, true, true, true, true, true},
  };
  for (const line_case& c : cases) {
    const conv_shape& s = c.shape;
    const std::int64_t plane = s.height * s.width, taps = c.taps_h * c.taps_w;
    const std::int64_t py = c.taps_h / 2, px = c.taps_w / 2;
    const std::vector<float> x =
        testing::uniform_floats(static_cast<std::uint64_t>(s.batch * s.in_channels * plane), -2.0f, 2.0f, 41);
    const std::vector<float> f = testing::uniform_floats(
        static_cast<std::uint64_t>(s.out_channels * s.in_channels * taps), -1.0f, 1.0f, 42);
    const std::vector<float> bias =
        c.bias ? testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels), -3.0f, 3.0f, 43)
               : std::vector<float>{};
    const std::vector<float> added =
        c.adds ? testing::uniform_floats(static_cast<std::uint64_t>(s.batch * s.out_channels * plane), -4.0f,
                                         4.0f, 44)
               : std::vector<float>{};
    std::vector<conv_step> steps;
    if (c.adds) steps.push_back({conv_step::kind::add_tensor});
    if (c.relu) steps.push_back({conv_step::kind::relu});
    const std::string what = std::to_string(c.taps_h) + "x" + std::to_string(c.taps_w) + " over " +
                             std::to_string(s.height) + "x" + std::to_string(s.width);

    // Made for eight threads where it takes more blocks of 16 output channels than threads (the
    // first two cases).
    std::vector<kernel_ptr> kernels;
    for (const int made_for : {1, 8})
      inferium::testing::run_as_on_threads(made_for, [&] {
        if (c.direct) {
          // At AVX2's width a column's form on any thread count, a row's on several or over up to
          // 8x8 pixels; at AVX-512's over more than 8x8.
          const bool small = s.height * s.width <= 64;
          const bool takes =
              has_avx512() ? !small
                           : (c.taps_h == 1) != (c.taps_w == 1) && (c.taps_w == 1 || small || made_for > 1);
          EXPECT_EQ(dnnl_conv::direct_taps_fits(s, c.taps_h, c.taps_w), takes) << what;
          if (takes)
            kernels.push_back(dnnl_conv::make_direct_taps_kernel(s, c.taps_h, c.taps_w, f.data(), bias, steps,
                                                                 c.adds ? 3 : 2, nullptr));
        } else if (made_for == 1 || s.batch * (s.out_channels / 16) > made_for) {
          kernels.push_back(dnnl_conv::make_line_taps_kernel(s, c.taps_h, c.taps_w, f.data(), bias, steps,
                                                             c.adds ? 3 : 2, nullptr));
        }
      });
    for (const kernel_ptr& k : kernels) {
      ASSERT_NE(k, nullptr) << what;
      if (c.blocked) {
        k->use_native_input_layout(0);
        k->use_native_output_layout();
        if (c.adds) k->use_native_input_layout(2);
      }
    }
    const std::vector<float> x_given =
        c.blocked ? testing::relayout(x, s.batch, s.in_channels, plane, true) : x;
    const std::vector<float> added_given =
        c.blocked && c.adds ? testing::relayout(added, s.batch, s.out_channels, plane, true) : added;
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    const core::static_shape in_shape{u(s.batch), u(s.in_channels), u(s.height), u(s.width)};
    const core::static_shape out_shape{u(s.batch), u(s.out_channels), u(s.height), u(s.width)};
    std::vector<float> f_given = f;
    tensor_list inputs{
        core::tensor_handle_wrap_memory(core::element_type_f32, in_shape, const_cast<float*>(x_given.data())),
        core::tensor_handle_wrap_memory(core::element_type_f32,
                                        {u(s.out_channels), u(s.in_channels), u(c.taps_h), u(c.taps_w)},
                                        f_given.data())};
    if (c.adds)
      inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, out_shape,
                                                       const_cast<float*>(added_given.data())));
    std::vector<std::vector<float>> results;
    const auto run_all = [&] {
      for (const kernel_ptr& k : kernels)
        for (const int threads : {1, 3, 8}) {
          std::vector<float> y(static_cast<std::size_t>(s.batch * s.out_channels * plane),
                               std::numeric_limits<float>::quiet_NaN());
          tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
          inferium::testing::run_as_on_threads(threads, [&] { k->run(outputs, inputs, kernel_context{}); });
          results.push_back(c.blocked ? testing::relayout(y, s.batch, s.out_channels, plane, false) : y);
        }
    };
    run_all();
    if (results.empty()) continue;  // a 5x5 window at AVX2's width
    if (c.direct) {
      const testing::scoped_avx2_forms avx2_only;
      run_all();
    }
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(float)), 0)
          << what << ": run " << i << " differs from the one on one thread";

    std::size_t bad = 0;
    for (std::int64_t n = 0; n < s.batch; ++n)
      for (std::int64_t o = 0; o < s.out_channels; ++o)
        for (std::int64_t yy = 0; yy < s.height; ++yy)
          for (std::int64_t xx = 0; xx < s.width; ++xx) {
            double sum = c.bias ? bias[static_cast<std::size_t>(o)] : 0.0, magnitude = std::fabs(sum);
            for (std::int64_t ch = 0; ch < s.in_channels; ++ch)
              for (std::int64_t ky = 0; ky < c.taps_h; ++ky)
                for (std::int64_t kx = 0; kx < c.taps_w; ++kx) {
                  const std::int64_t iy = yy + ky - py, ix = xx + kx - px;
                  if (iy < 0 || iy >= s.height || ix < 0 || ix >= s.width) continue;
                  const double p =
                      static_cast<double>(f[static_cast<std::size_t>(
                          ((o * s.in_channels + ch) * c.taps_h + ky) * c.taps_w + kx)]) *
                      x[static_cast<std::size_t>((n * s.in_channels + ch) * plane + iy * s.width + ix)];
                  sum += p;
                  magnitude += std::fabs(p);
                }
            const auto at = static_cast<std::size_t>((n * s.out_channels + o) * plane + yy * s.width + xx);
            if (c.adds) {
              sum += added[at];
              magnitude += std::fabs(added[at]);
            }
            if (c.relu) sum = std::max(sum, 0.0);
            if (!(std::fabs(results[0][at] - sum) <= std::ldexp(1.0, -18) * magnitude)) {
              if (++bad <= 5)
                ADD_FAILURE() << what << " element " << at << ": " << results[0][at] << ", want " << sum;
            }
          }
    EXPECT_EQ(bad, 0u) << what;
  }
}

TEST(LineTaps, RefusesOtherWindowsAndShapes) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const conv_shape fits{1, 64, 32, 12, 12};
  inferium::testing::run_as_on_threads(1, [&] {
    EXPECT_TRUE(dnnl_conv::line_taps_fits(fits, 1, 7));
    EXPECT_TRUE(dnnl_conv::line_taps_fits(fits, 3, 1));
    EXPECT_FALSE(dnnl_conv::line_taps_fits(fits, 3, 3));                       // a window of rows and columns
    EXPECT_FALSE(dnnl_conv::line_taps_fits(fits, 1, 4));                       // an even count of taps
    EXPECT_FALSE(dnnl_conv::line_taps_fits(fits, 9, 1));                       // more than 7
    EXPECT_FALSE(dnnl_conv::line_taps_fits(fits, 1, 1));                       // a 1x1 window
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 32, 32, 12, 12}, 1, 7));        // few input channels
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 60, 32, 12, 12}, 1, 7));        // not whole blocks of 8
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 64, 24, 12, 12}, 1, 7));        // nor of 16 outputs
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 64, 32, 14, 15}, 1, 7));        // a larger image
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 64, 32, 12, 12, 2}, 1, 7));     // a stride of 2
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 64, 32, 12, 12, 1, 2}, 1, 7));  // dilated
  });
  // On several threads, of more blocks of 16 output channels than threads.
  inferium::testing::run_as_on_threads(8, [&] {
    EXPECT_FALSE(dnnl_conv::line_taps_fits({1, 64, 128, 12, 12}, 1, 7));
    EXPECT_TRUE(dnnl_conv::line_taps_fits({1, 64, 144, 12, 12}, 1, 7));
    EXPECT_TRUE(dnnl_conv::line_taps_fits({3, 64, 48, 12, 12}, 1, 7));
  });
  // The direct kernel's form: rows or columns of 3 to 7 taps, or 5x5, over more than 8x8 pixels at
  // AVX-512's width; at AVX2's columns, rows on several threads, and both over up to 8x8 pixels.
  EXPECT_TRUE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 7, 1));
  EXPECT_TRUE(dnnl_conv::direct_taps_fits({1, 16, 16, 3, 30}, 5, 1));
  inferium::testing::run_as_on_threads(1, [&] {
    EXPECT_EQ(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 1, 7), has_avx512());
  });
  inferium::testing::run_as_on_threads(8, [&] {
    EXPECT_TRUE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 1, 7));
  });
  EXPECT_EQ(dnnl_conv::direct_taps_fits({1, 192, 192, 8, 8}, 1, 7), !has_avx512());  // 8x8 pixels
  EXPECT_EQ(dnnl_conv::direct_taps_fits({1, 48, 64, 25, 25}, 5, 5), has_avx512());
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 3, 3));  // rows and columns
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 7, 7));
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 1, 9));        // more than 7 taps
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12}, 1, 4));        // an even count
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 8, 192, 12, 12}, 1, 7));          // one block of input
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 200, 12, 12}, 1, 7));        // nor of 16 outputs
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12, 2}, 1, 7));     // a stride of 2
  EXPECT_FALSE(dnnl_conv::direct_taps_fits({1, 192, 192, 12, 12, 1, 2}, 1, 7));  // dilated
}

}  // namespace
}  // namespace inferium::compute
