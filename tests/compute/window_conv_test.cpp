// The convolutions of window_conv.hpp: a large 2-D window of step 1 into few output channels or
// from few input channels (style transfer's last and first 9x9 convolutions) and a 1-D window of a step past
// 1 over few input channels (an audio model's first convolution). Each case runs the kernel itself, with a
// fallback that must not run, and a plan of the convolution (with a bias and a rectifier after it for some)
// on one thread and on four, against the sums written out here in double; the shapes leave uneven
// ends (columns past the last block of 24 or 8, positions past the last range of 128).
#include "inferium/compute/kernels/conv/window_conv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

// The fallback of a kernel that must take every tensor of the test itself.
class unexpected_fallback final : public kernel {
 public:
  // Writes no output, so a kernel that hands its tensors over fails the test even if a real
  // fallback would have computed the right numbers.
  void run(tensor_list&, const tensor_list&, const kernel_context&) const override {
    ADD_FAILURE() << "the kernel handed its tensors to the fallback";
  }
};

// The values must number exactly the product of the shape's axes: the allocation follows the
// shape, but the copy follows the vector's size.
core::tensor_handle tensor_of(const core::static_shape& shape, const std::vector<float>& values) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(float));
  return t;
}

// Runs the kernel and a plan of the model on 1 and 4 threads; each output must match `want` within
// the rounding of single precision over `scale`, the sum of its terms' magnitudes.
void expect_both_ways(const std::function<kernel_ptr()>& make, const std::shared_ptr<graph::model>& model,
                      const core::static_shape& in_shape, const std::vector<float>& data,
                      const core::static_shape& out_shape, const std::vector<double>& want,
                      const std::vector<double>& scale) {
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    // Made anew for each thread count, so the kernel is also constructed under that count and
    // receives a fallback of its own.
    const kernel_ptr k = make();
    ASSERT_NE(k, nullptr);
    const auto plan = execution_plan::build(model);
    // An empty list shows that the plan computed the convolution, and the bias and rectifier where
    // present, with kernels and not by host evaluation.
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    // The kernel is given an output already allocated in the right shape, while the plan starts
    // from one empty handle and has to supply the tensor. The shape check below therefore matters
    // most for the plan.
    tensor_list direct{
        core::tensor_handle_allocate(core::element_type_f32, out_shape, core::make_default_allocator())};
    tensor_list planned(1);
    const tensor_list inputs{tensor_of(in_shape, data)};
    k->run(direct, inputs, kernel_context{});
    plan->run(workspace, inputs, planned);
    for (const tensor_list* outputs : {&direct, &planned}) {
      ASSERT_EQ(core::tensor_handle_shape((*outputs)[0]), out_shape);
      const auto* y = static_cast<const float*>(core::tensor_handle_data((*outputs)[0]));
      // The margin grows with the terms' magnitudes and not with the result, because large terms
      // can cancel to a sum near 0 and still carry their rounding errors. A scale of 100 allows
      // about 0.0002, whatever the sum is.
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-6 + 2e-6 * scale[i])
            << "at " << i << " on " << threads << " threads, " << (outputs == &direct ? "kernel" : "plan");
    }
  }
}

// The convolution of the data by the filter, then the bias and a rectifier when asked.
std::shared_ptr<graph::model> conv_model(const core::static_shape& in_shape,
                                         const core::static_shape& filter_shape, const std::vector<float>& w,
                                         const ops::stride_list& strides, const ops::padding_list& begin,
                                         const ops::padding_list& end, const ops::stride_list& dilations,
                                         const std::vector<float>* bias) {
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in_shape));
  const auto filter = std::make_shared<graph::constant_node>(core::element_type_f32, filter_shape, w);
  graph::node_ptr last =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), strides, begin, end, dilations);
  if (bias != nullptr) {
    // One value for each output channel, with 1 on the other axes so that the addition broadcasts:
    // {1, 3, 1, 1} for three channels in 2-D, {1, 16, 1} for sixteen in 1-D. The same pointer
    // switches on the rectifier, so a model has both or neither.
    core::static_shape bias_shape(in_shape.size(), 1);
    bias_shape[1] = filter_shape[0];
    const auto b = std::make_shared<graph::constant_node>(core::element_type_f32, bias_shape, *bias);
    last = ops::make_element_wise_add_op(last->output_port(0), b->output_port(0));
    last = ops::make_rectify_op(last->output_port(0));
  }
  return graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))}, {x},
                                                    "window");
}

// The window moves by 1 without padding, so it must not be larger than the image in either
// direction: the output size is computed in unsigned numbers and would wrap around.
struct wide_case {
  const char* name;
  std::uint64_t batch, in, out, height, width, window_height, window_width;
  bool bias_and_relu;
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const wide_case& c) { return os << c.name; }

class WideWindowConvolution : public ::testing::TestWithParam<wide_case> {};

TEST_P(WideWindowConvolution, AgreesWithTheSumsOnOneThreadAndOnFour) {
  // Comes before any kernel is made, so a processor without these instructions skips the case
  // instead of failing on a null kernel.
  if (!has_avx2_fma()) GTEST_SKIP() << "the kernel needs AVX2 and FMA";
  const wide_case& c = GetParam();
  const std::uint64_t window = c.in * c.window_height * c.window_width;
  // A width of 37 under a window of 9 gives 29 columns, a block of 24 and 5 more; 40 under 5 gives
  // 36, which is 24 + 8 + 4; and 14 under 7 gives exactly 8.
  const std::uint64_t oh = c.height - c.window_height + 1, ow = c.width - c.window_width + 1;
  const std::vector<float> w = testing::uniform_floats(c.out * window, -1.0f, 1.0f, 201);
  const std::vector<float> b = testing::uniform_floats(c.out, -0.5f, 0.5f, 202);
  const std::vector<float> data =
      testing::uniform_floats(c.batch * c.in * c.height * c.width, -2.0f, 2.0f, 203);
  std::vector<double> want(c.batch * c.out * oh * ow), scale(want.size());
  for (std::uint64_t n = 0; n < c.batch; ++n)
    for (std::uint64_t o = 0; o < c.out; ++o)
      for (std::uint64_t y = 0; y < oh; ++y)
        for (std::uint64_t x = 0; x < ow; ++x) {
          // The bias counts toward the magnitude as well, since it is one more rounded term of the
          // sum.
          double sum = c.bias_and_relu ? b[o] : 0.0, magnitude = std::fabs(sum);
          for (std::uint64_t i = 0; i < c.in; ++i)
            for (std::uint64_t r = 0; r < c.window_height; ++r)
              for (std::uint64_t t = 0; t < c.window_width; ++t) {
                // The data is indexed as [n][i][y + r][x + t] and the filter as [o][i][r][t],
                // without flipping the window. Casting the first factor makes the whole product
                // double.
                const double term =
                    static_cast<double>(data[((n * c.in + i) * c.height + y + r) * c.width + x + t]) *
                    w[((o * c.in + i) * c.window_height + r) * c.window_width + t];
                sum += term;
                magnitude += std::fabs(term);
              }
          const std::uint64_t at = ((n * c.out + o) * oh + y) * ow + x;
          // Only the expected value is clamped. The scale keeps the full magnitude, so a sum just
          // above or below 0 still has its rounding margin after the rectifier.
          want[at] = c.bias_and_relu ? std::max(sum, 0.0) : sum;
          scale[at] = magnitude;
        }
  dnnl_conv::wide_window_geometry g;
  g.batch = c.batch;
  g.in_channels = c.in;
  g.out_channels = c.out;
  g.in_height = c.height;
  g.in_width = c.width;
  g.window_height = c.window_height;
  g.window_width = c.window_width;
  dnnl_conv::row_tail tail;
  // Bounds of 0 and infinity are the rectifier in the kernel's terms, matching the operation that
  // conv_model appends. Without a bias the tail stays as default constructed.
  if (c.bias_and_relu) tail = {dnnl_conv::row_tail::kind::bounds, 0.0f, INFINITY};
  // Captures by reference and passes a bare pointer to the weights, so w, b, g and tail must
  // outlive the kernels made from it. They do, as expect_both_ways finishes before the test
  // returns. An empty bias vector goes with a model that adds none.
  const auto make = [&] {
    return dnnl_conv::make_wide_window_conv_kernel(g, w.data(), c.bias_and_relu ? b : std::vector<float>{},
                                                   tail, std::make_unique<unexpected_fallback>());
  };
  const core::static_shape in_shape{c.batch, c.in, c.height, c.width};
  expect_both_ways(make,
                   conv_model(in_shape, {c.out, c.in, c.window_height, c.window_width}, w, {1, 1}, {0, 0},
                              {0, 0}, {1, 1}, c.bias_and_relu ? &b : nullptr),
                   in_shape, data, {c.batch, c.out, oh, ow}, want, scale);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Windows, WideWindowConvolution,
    ::testing::Values(wide_case{"three_outputs_blocks_and_a_masked_end", 1, 32, 3, 20, 37, 9, 9, true},
                      wide_case{"two_images_one_vector_a_row", 2, 1, 1, 12, 14, 5, 7, false},
                      wide_case{"four_outputs_block_vector_and_end", 1, 5, 4, 11, 40, 5, 5, true},
                      wide_case{"one_column_only", 1, 3, 2, 9, 9, 9, 9, false},
                      // Few inputs into many outputs (style transfer's first 9x9 convolution): groups
                      // of four and a last group of one.
                      wide_case{"three_inputs_into_thirteen_outputs", 2, 3, 13, 12, 45, 9, 9, true},
                      wide_case{"one_input_into_ten_outputs", 1, 1, 10, 7, 30, 5, 6, false}),
    [](const ::testing::TestParamInfo<wide_case>& info) { return std::string(info.param.name); });

// The paddings are signed because positions are computed relative to the start of the data, and
// those in the leading padding are negative.
struct strided_case {
  const char* name;
  std::uint64_t batch, in, out, length, taps, stride, dilation;
  std::int64_t pad_begin, pad_end;
  bool bias_and_relu;
};

std::ostream& operator<<(std::ostream& os, const strided_case& c) { return os << c.name; }

class StridedRowConvolution : public ::testing::TestWithParam<strided_case> {};

TEST_P(StridedRowConvolution, AgreesWithTheSumsOnOneThreadAndOnFour) {
  const strided_case& c = GetParam();
  // The stretch of input one window covers, gaps included: 8 taps at dilation 2 span 15. With
  // length 257 and paddings 5 and 2 that leaves (257 + 5 + 2 - 15) / 2 + 1 = 125 positions, the
  // division rounding down.
  const auto span = static_cast<std::int64_t>(c.dilation * (c.taps - 1) + 1);
  const auto out_length =
      static_cast<std::uint64_t>((static_cast<std::int64_t>(c.length) + c.pad_begin + c.pad_end - span) /
                                     static_cast<std::int64_t>(c.stride) +
                                 1);
  const std::vector<float> w = testing::uniform_floats(c.out * c.in * c.taps, -1.0f, 1.0f, 301);
  const std::vector<float> b = testing::uniform_floats(c.out, -0.5f, 0.5f, 302);
  const std::vector<float> data = testing::uniform_floats(c.batch * c.in * c.length, -2.0f, 2.0f, 303);
  std::vector<double> want(c.batch * c.out * out_length), scale(want.size());
  for (std::uint64_t n = 0; n < c.batch; ++n)
    for (std::uint64_t o = 0; o < c.out; ++o)
      for (std::uint64_t p = 0; p < out_length; ++p) {
        double sum = c.bias_and_relu ? b[o] : 0.0, magnitude = std::fabs(sum);
        for (std::uint64_t i = 0; i < c.in; ++i)
          for (std::uint64_t t = 0; t < c.taps; ++t) {
            const std::int64_t at = static_cast<std::int64_t>(p * c.stride + t * c.dilation) - c.pad_begin;
            // Padding counts as zeros, so taps that fall on it add neither to the sum nor to the
            // scale. With 16 taps and a padding of 10, the first position skips taps 0 to 9 and
            // reads elements 0 to 5.
            if (at < 0 || at >= static_cast<std::int64_t>(c.length)) continue;
            const double term =
                static_cast<double>(data[(n * c.in + i) * c.length + static_cast<std::uint64_t>(at)]) *
                w[(o * c.in + i) * c.taps + t];
            sum += term;
            magnitude += std::fabs(term);
          }
        want[(n * c.out + o) * out_length + p] = c.bias_and_relu ? std::max(sum, 0.0) : sum;
        scale[(n * c.out + o) * out_length + p] = magnitude;
      }
  dnnl_conv::strided_row_geometry g;
  g.batch = c.batch;
  g.in_channels = c.in;
  g.out_channels = c.out;
  g.in_length = c.length;
  // The geometry receives the leading padding but not the trailing one, which reaches the kernel
  // only through this length. It therefore has to agree with the pad_end given to the model.
  g.out_length = out_length;
  g.taps = c.taps;
  g.stride = c.stride;
  g.dilation = c.dilation;
  g.padding_begin = c.pad_begin;
  dnnl_conv::row_tail tail;
  if (c.bias_and_relu) tail = {dnnl_conv::row_tail::kind::bounds, 0.0f, INFINITY};
  const auto make = [&] {
    return dnnl_conv::make_strided_row_conv_kernel(g, w.data(), c.bias_and_relu ? b : std::vector<float>{},
                                                   tail, std::make_unique<unexpected_fallback>());
  };
  const core::static_shape in_shape{c.batch, c.in, c.length};
  expect_both_ways(make,
                   conv_model(in_shape, {c.out, c.in, c.taps}, w, {c.stride}, {c.pad_begin}, {c.pad_end},
                              {c.dilation}, c.bias_and_relu ? &b : nullptr),
                   in_shape, data, {c.batch, c.out, out_length}, want, scale);
}

// The first case has (1601 + 76 - 80) / 4 + 1 = 400 positions, three ranges of 128 and 16 left
// over. The two cases meant for several threads have 600 and 1000 positions, also not multiples of
// 128.
INSTANTIATE_TEST_SUITE_P(
    Windows, StridedRowConvolution,
    ::testing::Values(strided_case{"audio_front_uneven_last_range", 1, 1, 16, 1601, 80, 4, 1, 38, 38, true},
                      strided_case{"two_images_two_channels_step_3", 2, 2, 5, 301, 9, 3, 1, 0, 0, false},
                      strided_case{"dilated_uneven_padding", 1, 3, 7, 257, 8, 2, 2, 5, 2, true},
                      strided_case{"window_past_both_ends", 1, 1, 3, 20, 16, 2, 1, 10, 10, false},
                      strided_case{"many_channels_three_taps_step_2", 2, 20, 12, 333, 3, 2, 1, 1, 1, true},
                      // Enough tiles for several threads, which take the tiles left in the others' parts.
                      strided_case{"step_2_over_threads", 1, 64, 14, 1200, 3, 2, 1, 1, 1, true},
                      strided_case{"audio_front_over_threads", 1, 1, 64, 4000, 80, 4, 1, 38, 38, true},
                      // More data a tile than the direct kernel takes: the unfolded windows' product.
                      strided_case{"many_channels_unfolded", 1, 100, 6, 130, 3, 2, 1, 1, 1, true}),
    [](const ::testing::TestParamInfo<strided_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inferium::compute
