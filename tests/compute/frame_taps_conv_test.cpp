// The convolution kernel of a window over a video's frames alone (the temporal halves of R(2+1)D's and
// S3D's separable 3D convolutions), run directly: against the convolution written out here in double,
// with its bias and steps, data, output and added tensor in the plain or in the channels-blocked layout;
// windows of 3 and 7 frames of steps 1 and 2, padding on one end only, taps that read only padding,
// input channels short of a whole block, a lone block of 16 outputs, frames whose last group of 6
// pixels is short, and the output blocks shared out over threads; bit for bit the same on 1, 3 and
// 8 threads. And the shapes it refuses.
#include <gtest/gtest.h>

#include <algorithm>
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

using dnnl_conv::conv_step;
using dnnl_conv::frame_taps_shape;

struct frame_case {
  const char* name;
  frame_taps_shape shape;
  std::int64_t padding_end;
  bool bias;
  std::vector<conv_step> steps;
  bool blocked_input, blocked_output;
};

const conv_step relu{conv_step::kind::relu};
const conv_step add{conv_step::kind::add_tensor};
const conv_step swish{conv_step::kind::swish};
const conv_step gelu{conv_step::kind::gelu_erf};

// Output frames of the shape's window over its input frames, padded `padding_end` after them.
std::int64_t out_frames_of(frame_taps_shape s, std::int64_t padding_end) {
  return (s.in_frames + s.padding + padding_end - s.taps) / s.stride + 1;
}

TEST(FrameTaps, AgreesWithTheConvolutionInDoubleOnAnyThreadCount) {
  if (!has_avx512()) GTEST_SKIP() << "no AVX-512";
  // batch, in, out, in frames, out frames (worked out below), height, width, taps, stride, padding
  const frame_case cases[] = {
      // 35 pixels a frame: five whole groups (two pairs and one alone) and one of 5.
      {"ThreeFramesBlockedBiasRelu", {1, 16, 32, 5, 0, 5, 7, 3, 1, 1}, 1, true, {relu}, true, true},
      // 20 input channels (plain, copied into three blocks), three blocks of 16 outputs (a pair and
      // one alone), two videos; the first and last output frames' outer taps read only padding.
      {"SevenFramesOfStepTwoPlainAddRelu",
       {2, 20, 48, 9, 0, 4, 6, 7, 2, 3},
       3,
       true,
       {add, relu},
       false,
       false},
      // Padding before the frames alone: the first frame's first two taps read only padding.
      {"PaddedBeforeOnlySwish", {1, 32, 16, 4, 0, 3, 5, 3, 1, 2}, 0, false, {swish}, false, true},
      // A step that the wide finish does not take, blocked data into a plain output.
      {"GeluIntoThePlainLayout", {1, 24, 32, 3, 0, 2, 9, 3, 1, 1}, 1, true, {gelu}, true, false},
      // 110 pixels a frame in three tiles of groups; two frames and eight blocks of outputs, which
      // several threads share out four ways.
      {"TilesAndSharesOfOutputBlocks", {1, 16, 128, 2, 0, 10, 11, 3, 1, 1}, 1, true, {add}, true, true},
  };
  for (frame_case c : cases) {
    frame_taps_shape& s = c.shape;
    s.out_frames = out_frames_of(s, c.padding_end);
    const std::int64_t plane = s.height * s.width;
    const bool adds = std::any_of(c.steps.begin(), c.steps.end(),
                                  [](const conv_step& k) { return k.what == conv_step::kind::add_tensor; });
    const std::int64_t in_count = s.batch * s.in_channels * s.in_frames * plane;
    const std::int64_t out_count = s.batch * s.out_channels * s.out_frames * plane;
    const std::vector<float> x =
        testing::uniform_floats(static_cast<std::uint64_t>(in_count), -2.0f, 2.0f, 51);
    const std::vector<float> f = testing::uniform_floats(
        static_cast<std::uint64_t>(s.out_channels * s.in_channels * s.taps), -1.0f, 1.0f, 52);
    const std::vector<float> bias =
        c.bias ? testing::uniform_floats(static_cast<std::uint64_t>(s.out_channels), -3.0f, 3.0f, 53)
               : std::vector<float>{};
    const std::vector<float> added =
        adds ? testing::uniform_floats(static_cast<std::uint64_t>(out_count), -4.0f, 4.0f, 54)
             : std::vector<float>{};

    kernel_ptr k;
    inferium::testing::run_as_on_threads(1, [&] {
      ASSERT_TRUE(dnnl_conv::frame_taps_fits(s)) << c.name;
      k = dnnl_conv::make_frame_taps_kernel(s, f.data(), bias, c.steps, adds ? 3 : 2, nullptr);
    });
    ASSERT_NE(k, nullptr) << c.name;
    // Data of a whole number of blocks alone is read in the blocked layout.
    EXPECT_EQ(k->native_input_layout(0).empty(), s.in_channels % 8 != 0) << c.name;
    if (adds) {
      EXPECT_EQ(k->native_input_layout(2), k->native_output_layout()) << c.name;
    }
    if (c.blocked_input) k->use_native_input_layout(0);
    if (c.blocked_output) {
      k->use_native_output_layout();
      if (adds) k->use_native_input_layout(2);
    }
    const std::int64_t in_video = s.in_frames * plane, out_video = s.out_frames * plane;
    const std::vector<float> x_given =
        c.blocked_input ? testing::relayout(x, s.batch, s.in_channels, in_video, true) : x;
    const std::vector<float> added_given =
        c.blocked_output && adds ? testing::relayout(added, s.batch, s.out_channels, out_video, true) : added;
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    const core::static_shape in_shape{u(s.batch), u(s.in_channels), u(s.in_frames), u(s.height), u(s.width)};
    const core::static_shape out_shape{u(s.batch), u(s.out_channels), u(s.out_frames), u(s.height),
                                       u(s.width)};
    std::vector<float> f_given = f;
    tensor_list inputs{
        core::tensor_handle_wrap_memory(core::element_type_f32, in_shape, const_cast<float*>(x_given.data())),
        core::tensor_handle_wrap_memory(
            core::element_type_f32, {u(s.out_channels), u(s.in_channels), u(s.taps), 1, 1}, f_given.data())};
    if (adds)
      inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, out_shape,
                                                       const_cast<float*>(added_given.data())));
    std::vector<std::vector<float>> results;
    for (const int threads : {1, 3, 8}) {
      std::vector<float> y(static_cast<std::size_t>(out_count), std::numeric_limits<float>::quiet_NaN());
      tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
      inferium::testing::run_as_on_threads(threads, [&] { k->run(outputs, inputs, kernel_context{}); });
      results.push_back(c.blocked_output ? testing::relayout(y, s.batch, s.out_channels, out_video, false)
                                         : y);
    }
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(float)), 0)
          << c.name << ": run " << i << " differs from the one on one thread";

    std::size_t bad = 0;
    for (std::int64_t n = 0; n < s.batch; ++n)
      for (std::int64_t o = 0; o < s.out_channels; ++o)
        for (std::int64_t t = 0; t < s.out_frames; ++t)
          for (std::int64_t p = 0; p < plane; ++p) {
            double sum = c.bias ? bias[static_cast<std::size_t>(o)] : 0.0, magnitude = std::fabs(sum);
            for (std::int64_t ch = 0; ch < s.in_channels; ++ch)
              for (std::int64_t k = 0; k < s.taps; ++k) {
                const std::int64_t from = t * s.stride + k - s.padding;
                if (from < 0 || from >= s.in_frames) continue;
                const double product =
                    static_cast<double>(f[static_cast<std::size_t>((o * s.in_channels + ch) * s.taps + k)]) *
                    x[static_cast<std::size_t>(((n * s.in_channels + ch) * s.in_frames + from) * plane + p)];
                sum += product;
                magnitude += std::fabs(product);
              }
            const auto at =
                static_cast<std::size_t>(((n * s.out_channels + o) * s.out_frames + t) * plane + p);
            for (const conv_step& step : c.steps) {
              if (step.what == conv_step::kind::relu) sum = std::max(sum, 0.0);
              if (step.what == conv_step::kind::swish) sum = sum / (1.0 + std::exp(-sum));
              if (step.what == conv_step::kind::gelu_erf) sum = sum * 0.5 * std::erfc(-sum / std::sqrt(2.0));
              if (step.what == conv_step::kind::add_tensor) {
                sum += added[at];
                magnitude += std::fabs(added[at]);
              }
            }
            if (!(std::fabs(results[0][at] - sum) <= std::ldexp(1.0, -18) * magnitude + 1e-6)) {
              if (++bad <= 5)
                ADD_FAILURE() << c.name << " element " << at << ": " << results[0][at] << ", want " << sum;
            }
          }
    EXPECT_EQ(bad, 0u) << c.name;
  }
}

TEST(FrameTaps, RefusesShapesItDoesNotTake) {
  if (!has_avx512()) GTEST_SKIP() << "no AVX-512";
  const frame_taps_shape fits{1, 16, 32, 8, 8, 7, 7, 3, 1, 1};
  EXPECT_TRUE(dnnl_conv::frame_taps_fits(fits));
  const auto with = [&](auto change) {
    frame_taps_shape s = fits;
    change(s);
    return dnnl_conv::frame_taps_fits(s);
  };
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.in_channels = 12; }));   // few input channels
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.out_channels = 24; }));  // not whole blocks of 16 outputs
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.padding = 3; }));        // padding of the whole window
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.taps = 17; }));          // more taps than it holds
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.stride = 0; }));
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.width = 0; }));
  EXPECT_FALSE(with([](frame_taps_shape& s) { s.height = std::int64_t{1} << 40; }));  // past any buffer
}

}  // namespace
}  // namespace inferium::compute
