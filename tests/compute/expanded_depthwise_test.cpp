// The fused expansion and depthwise step, run directly: against the two convolutions written out
// here in long double (IEEE's non-finite values included), each with its bias and bounds, over
// both layouts of the data and of the output, windows of 3, 5 and 7, strides 1 and 2 of odd and
// even sides, sides narrower than the window, wide channels of a last block of 8, swishes in place
// of the bounds, two images, one row and one column, on one thread and on several (the same bits on any
// count); NaN stays NaN through both relu6s and an infinity of the data ends at 0 or 6 after the expansion's.
#include "inferium/compute/kernels/conv/expanded_depthwise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/run_threads.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

struct fused_case {
  const char* name;
  std::int64_t batch, in, wide, height, width, stride;
  bool bias, expand_relu6, depthwise_relu6;
  bool blocked_input, blocked_output;
  float special = 0.0f;  // a non-finite value put into the data at two places, or 0
  std::int64_t window = 3;
  bool swishes = false;  // a swish after each convolution (the relu6s false)
};

void PrintTo(const fused_case& c, std::ostream* out) { *out << c.name; }

const float nan = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

const fused_case cases[] = {
    {"StrideOneBlockedRelu6Both", 1, 16, 32, 9, 17, 1, true, true, true, true, true},
    {"StrideTwoOddSidesPlain", 2, 8, 16, 11, 13, 2, true, true, true, false, false},
    {"StrideTwoEvenSidesBlockedInputPlainOutput", 1, 24, 48, 14, 12, 2, false, true, false, true, false},
    {"StrideOnePlainInputBlockedOutputNoBounds", 1, 8, 16, 7, 10, 1, true, false, false, false, true},
    {"OneRowAndOneColumn", 2, 8, 16, 1, 9, 1, true, true, true, true, true},
    {"OneColumnStrideTwo", 1, 16, 16, 10, 1, 2, true, true, true, true, true},
    {"TallImageInBands", 1, 8, 16, 40, 6, 1, true, true, true, true, true},
    {"NaNThroughBothRelu6s", 1, 8, 32, 10, 11, 1, true, true, true, true, true, nan},
    {"InfinityEndsAtTheBounds", 1, 16, 16, 9, 9, 2, true, true, true, false, true, infinity},
    {"NegativeInfinityEndsAtTheBounds", 2, 8, 16, 6, 7, 1, true, true, true, true, false, -infinity},
    {"LastBlockOfEightWide", 1, 24, 72, 9, 11, 1, true, true, true, true, true},
    {"FiveStrideOneBlocked", 1, 16, 40, 9, 17, 1, true, true, true, true, true, 0.0f, 5},
    {"FiveStrideTwoEvenSidesPlain", 2, 8, 24, 14, 12, 2, true, true, false, false, false, 0.0f, 5},
    {"FiveStrideTwoOddSidesNoBounds", 1, 8, 16, 11, 13, 2, false, false, false, true, true, 0.0f, 5},
    {"FiveOverSidesNarrowerThanTheWindow", 1, 16, 24, 3, 2, 1, true, true, true, true, false, 0.0f, 5},
    {"FiveOneRowAndOneColumn", 1, 8, 16, 1, 1, 2, true, true, true, true, true, 0.0f, 5},
    {"FiveTallImageInBands", 1, 8, 16, 40, 7, 1, true, true, true, true, true, 0.0f, 5},
    {"FiveNaNThroughBothRelu6s", 1, 8, 16, 10, 9, 1, true, true, true, true, true, nan, 5},
    {"SevenStrideOne", 1, 16, 32, 10, 15, 1, true, true, true, true, true, 0.0f, 7},
    {"SevenStrideTwoPlainOutput", 2, 8, 24, 13, 9, 2, true, true, true, true, false, infinity, 7},
    {"SwishesBlocked", 1, 16, 32, 9, 11, 1, true, false, false, true, true, 0.0f, 3, true},
    {"FiveSwishesStrideTwoPlainOutput", 1, 8, 24, 12, 13, 2, true, false, false, true, false, 0.0f, 5, true},
};

// The bounds as the separate clamp computes them: NaN stays NaN; or the swish.
long double bounded(long double v, bool relu6, bool swish) {
  if (swish) return v / (1 + std::exp(-v));
  if (!relu6) return v;
  if (v < 0) return 0;
  return v > 6 ? 6 : v;
}

class ExpandedDepthwise : public ::testing::TestWithParam<fused_case> {};

TEST_P(ExpandedDepthwise, AgreesWithTheTwoConvolutionsOnAnyThreadCount) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const fused_case& c = GetParam();
  const std::int64_t H = c.height, W = c.width, S = c.stride, OH = (H - 1) / S + 1, OW = (W - 1) / S + 1;
  std::vector<float> x =
      testing::uniform_floats(static_cast<std::uint64_t>(c.batch * c.in * H * W), -2, 2, 51);
  if (c.special != 0.0f) {
    x[static_cast<std::size_t>(3 * H * W + (H / 2) * W + W / 2)] = c.special;
    x[static_cast<std::size_t>((c.batch * c.in - 1) * H * W)] = c.special;  // a corner of the last image
  }
  const std::vector<float> expand =
      testing::uniform_floats(static_cast<std::uint64_t>(c.wide * c.in), -1, 1, 52);
  const std::int64_t K = c.window, pad = K / 2;
  const std::vector<float> depthwise =
      testing::uniform_floats(static_cast<std::uint64_t>(c.wide * K * K), -1, 1, 53);
  const std::vector<float> expand_bias =
      c.bias ? testing::uniform_floats(static_cast<std::uint64_t>(c.wide), -3, 3, 54) : std::vector<float>{};
  const std::vector<float> depthwise_bias =
      c.bias ? testing::uniform_floats(static_cast<std::uint64_t>(c.wide), -3, 3, 55) : std::vector<float>{};

  // The reference: the expansion, its bias and bounds, then the depthwise convolution's.
  std::vector<long double> wide(static_cast<std::size_t>(c.batch * c.wide * H * W));
  std::vector<long double> magnitude(wide.size());
  std::vector<bool> reached(wide.size());  // read a non-finite value of the data
  for (std::int64_t n = 0; n < c.batch; ++n)
    for (std::int64_t o = 0; o < c.wide; ++o)
      for (std::int64_t p = 0; p < H * W; ++p) {
        long double sum = 0, size = 0;
        for (std::int64_t i = 0; i < c.in; ++i) {
          const long double product =
              static_cast<long double>(expand[static_cast<std::size_t>(o * c.in + i)]) *
              x[static_cast<std::size_t>((n * c.in + i) * H * W + p)];
          sum += product;
          size += std::fabs(product);
        }
        if (c.bias) sum += expand_bias[static_cast<std::size_t>(o)];
        const auto at = static_cast<std::size_t>((n * c.wide + o) * H * W + p);
        wide[at] = bounded(sum, c.expand_relu6, c.swishes);
        // A non-finite sum that the bounds made finite is exactly a bound: no rounding of its own.
        // The swish's own rounding is within 2^-20 of its value.
        reached[at] = !std::isfinite(size);
        magnitude[at] = reached[at] ? 0 : size + (c.swishes ? std::fabs(sum) : 0);
      }
  std::vector<long double> want(static_cast<std::size_t>(c.batch * c.wide * OH * OW)), bound(want.size());
  std::size_t reaching = 0;  // outputs whose windows read a value that read a non-finite one
  for (std::int64_t n = 0; n < c.batch; ++n)
    for (std::int64_t o = 0; o < c.wide; ++o)
      for (std::int64_t h = 0; h < OH; ++h)
        for (std::int64_t w = 0; w < OW; ++w) {
          long double sum = 0, size = 0;
          bool touched = false;
          for (std::int64_t dy = 0; dy < K; ++dy)
            for (std::int64_t dx = 0; dx < K; ++dx) {
              const std::int64_t r = h * S + dy - pad, q = w * S + dx - pad;
              if (r < 0 || r >= H || q < 0 || q >= W) continue;
              const auto from = static_cast<std::size_t>((n * c.wide + o) * H * W + r * W + q);
              const long double weight = depthwise[static_cast<std::size_t>((o * K + dy) * K + dx)];
              sum += weight * wide[from];
              // The value's own rounding (2^-20 of what made it) carried through the weight.
              size += std::fabs(weight * wide[from]) + std::fabs(weight) * magnitude[from];
              touched = touched || reached[from];
            }
          reaching += touched ? 1 : 0;
          if (c.bias) sum += depthwise_bias[static_cast<std::size_t>(o)];
          const auto at = static_cast<std::size_t>(((n * c.wide + o) * OH + h) * OW + w);
          want[at] = bounded(sum, c.depthwise_relu6, c.swishes);
          bound[at] = std::ldexp(1.0L, -20) * (size + (c.bias ? 3 : 0) + (c.swishes ? std::fabs(sum) : 0));
        }

  dnnl_conv::expanded_depthwise_work work;
  work.batch = c.batch;
  work.in_channels = c.in;
  work.wide = c.wide;
  work.height = H;
  work.width = W;
  work.stride = S;
  work.window = K;
  work.expand_filter = expand.data();
  work.expand_bias = expand_bias;
  work.depthwise_filter = depthwise.data();
  work.depthwise_bias = depthwise_bias;
  if (c.expand_relu6) {
    work.expand_tail.low = 0.0f;
    work.expand_tail.high = 6.0f;
  }
  if (c.depthwise_relu6) {
    work.depthwise_tail.low = 0.0f;
    work.depthwise_tail.high = 6.0f;
  }
  if (c.swishes) work.expand_tail.what = work.depthwise_tail.what = dnnl_conv::depthwise_finish::kind::swish;
  ASSERT_TRUE(dnnl_conv::expanded_depthwise_fits(work));
  const kernel_ptr k = dnnl_conv::make_expanded_depthwise_kernel(work);
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->native_input_layout(0).empty());
  EXPECT_FALSE(k->native_output_layout().empty());
  if (c.blocked_input) k->use_native_input_layout(0);
  if (c.blocked_output) k->use_native_output_layout();

  std::vector<float> given = c.blocked_input ? testing::relayout(x, c.batch, c.in, H * W, true) : x;
  std::vector<float> filter = expand;
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, {u(c.batch), u(c.in), u(H), u(W)},
                                      given.data()),
      core::tensor_handle_wrap_memory(core::element_type_f32, {u(c.wide), u(c.in), 1, 1}, filter.data())};
  std::vector<std::vector<float>> results;
  const auto run_on = [&](int threads) {
    const scoped_thread_count count(threads);
    std::vector<float> y(want.size(), 12345.0f);
    tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32,
                                                        {u(c.batch), u(c.wide), u(OH), u(OW)}, y.data())};
    k->run(outputs, inputs, kernel_context{});
    results.push_back(c.blocked_output ? testing::relayout(y, c.batch, c.wide, OH * OW, false) : y);
  };
  for (const int threads : {1, 3, 8}) run_on(threads);
  // Where the processor has AVX-512, the AVX2 forms give the same bits.
  if (has_avx512()) {
    const testing::scoped_avx2_forms avx2_only;
    for (const int threads : {1, 8}) run_on(threads);
  }
  for (std::size_t i = 1; i < results.size(); ++i)
    EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(float)), 0)
        << "run " << i << " differs from the one on one thread";
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const long double w = want[i];
    const float y = results[0][i];
    const bool same = std::isnan(w)   ? std::isnan(y)
                      : std::isinf(w) ? y == static_cast<float>(w)
                                      : std::isfinite(y) && std::fabs(y - w) <= bound[i];
    if (!same && ++bad <= 5)
      ADD_FAILURE() << "element " << i << ": " << y << ", want " << static_cast<double>(w);
  }
  EXPECT_EQ(bad, 0u);
  if (c.special != 0.0f) {
    EXPECT_GT(reaching, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandedDepthwise, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fused_case>& info) { return info.param.name; });

// What the step does not take: input or wide channels that are not whole blocks of 8, a stride past
// 2, a window of another side, a missing filter, a bias of another length.
TEST(ExpandedDepthwise, RefusesWorkItDoesNotTake) {
  const std::vector<float> filter(64 * 64 * 9, 0.5f);
  dnnl_conv::expanded_depthwise_work w;
  w.in_channels = 16;
  w.wide = 32;
  w.height = 7;
  w.width = 7;
  w.expand_filter = filter.data();
  w.depthwise_filter = filter.data();
  EXPECT_EQ(dnnl_conv::expanded_depthwise_fits(w), has_avx2_fma());
  auto refused = [&](auto change) {
    dnnl_conv::expanded_depthwise_work v = w;
    change(v);
    return !dnnl_conv::expanded_depthwise_fits(v) && dnnl_conv::make_expanded_depthwise_kernel(v) == nullptr;
  };
  EXPECT_TRUE(refused([](auto& v) { v.in_channels = 12; }));
  EXPECT_TRUE(refused([](auto& v) { v.wide = 20; }));
  EXPECT_TRUE(refused([](auto& v) { v.window = 4; }));
  EXPECT_TRUE(refused([](auto& v) { v.window = 9; }));
  EXPECT_TRUE(refused([](auto& v) { v.stride = 3; }));
  EXPECT_TRUE(refused([](auto& v) { v.depthwise_filter = nullptr; }));
  EXPECT_TRUE(refused([](auto& v) { v.expand_bias.assign(31, 0.0f); }));
}

}  // namespace
}  // namespace inferium::compute
