// The 1-D convolutions of step 1 (audio models' dilated stacks), run directly where the processor
// has AVX2 and FMA and as one matrix product a tap elsewhere: alone and with the bias and
// rectifier after them, over paddings that keep the length, that do not, and none, on one thread
// and on four, against the sums written out here in double; the two thread counts give the same
// bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/compute/kernels/conv/direct_row_conv.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

struct dilated_case {
  const char* name;
  std::uint64_t batch, in, out, length, taps, dilation;
  std::int64_t pad_begin, pad_end;
  bool bias_and_relu;
};

std::ostream& operator<<(std::ostream& os, const dilated_case& c) { return os << c.name; }

class DilatedRowConvolution : public ::testing::TestWithParam<dilated_case> {};

TEST_P(DilatedRowConvolution, AgreesWithTheSumsOnOneThreadAndOnFour) {
  const dilated_case& c = GetParam();
  const core::static_shape in_shape{c.batch, c.in, c.length};
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in_shape));
  const std::vector<float> w = testing::uniform_floats(c.out * c.in * c.taps, -1.0f, 1.0f, 101);
  const std::vector<float> b = testing::uniform_floats(c.out, -0.5f, 0.5f, 102);
  const auto filter = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                             core::static_shape{c.out, c.in, c.taps}, w);
  graph::node_ptr last = ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1},
                                                  {c.pad_begin}, {c.pad_end}, {c.dilation});
  if (c.bias_and_relu) {
    const auto bias =
        std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, c.out, 1}, b);
    last = ops::make_element_wise_add_op(last->output_port(0), bias->output_port(0));
    last = ops::make_rectify_op(last->output_port(0));
  }
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(last->output_port(0))}, {x}, "dilated");
  const auto span = static_cast<std::int64_t>(c.dilation * (c.taps - 1) + 1);
  const auto out_length =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(c.length) + c.pad_begin + c.pad_end - span + 1);
  const std::vector<float> data = testing::uniform_floats(c.batch * c.in * c.length, -2.0f, 2.0f, 103);
  std::vector<double> want(c.batch * c.out * out_length);
  // Each value's terms' magnitudes summed: a sum in f32 in another order (a blocked matrix product's
  // own) is within a few of f32's rounding steps of that.
  std::vector<double> magnitude(want.size());
  for (std::uint64_t n = 0; n < c.batch; ++n)
    for (std::uint64_t o = 0; o < c.out; ++o)
      for (std::uint64_t p = 0; p < out_length; ++p) {
        double sum = c.bias_and_relu ? b[o] : 0.0;
        double terms = std::fabs(sum);
        for (std::uint64_t i = 0; i < c.in; ++i)
          for (std::uint64_t t = 0; t < c.taps; ++t) {
            const std::int64_t at = static_cast<std::int64_t>(p + t * c.dilation) - c.pad_begin;
            if (at < 0 || at >= static_cast<std::int64_t>(c.length)) continue;
            const double term =
                static_cast<double>(data[(n * c.in + i) * c.length + static_cast<std::uint64_t>(at)]) *
                w[(o * c.in + i) * c.taps + t];
            sum += term;
            terms += std::fabs(term);
          }
        want[(n * c.out + o) * out_length + p] = c.bias_and_relu ? std::max(sum, 0.0) : sum;
        magnitude[(n * c.out + o) * out_length + p] = terms;
      }
  std::vector<float> on_one;
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    core::tensor_handle in =
        core::tensor_handle_allocate(core::element_type_f32, in_shape, core::make_default_allocator());
    std::memcpy(core::tensor_handle_data(in), data.data(), data.size() * sizeof(float));
    tensor_list outputs(1);
    plan->run(workspace, {in}, outputs);
    ASSERT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{c.batch, c.out, out_length}));
    const auto* y = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(
          y[k], want[k],
          1e-5 * (1.0 + std::fabs(want[k])) + 4.0 * std::numeric_limits<float>::epsilon() * magnitude[k])
          << "at " << k << " on " << threads << " threads";
    // The direct kernel sums each value's terms in the same order on any thread count (the matrix
    // products a tap may split their sums by the threads).
    dnnl_conv::strided_row_geometry g;
    g.batch = c.batch;
    g.in_channels = c.in;
    g.out_channels = c.out;
    g.in_length = c.length;
    g.out_length = out_length;
    g.taps = c.taps;
    g.dilation = c.dilation;
    g.padding_begin = c.pad_begin;
    if (!dnnl_conv::direct_row_conv_fits(g)) continue;
    if (on_one.empty()) {
      on_one.assign(y, y + want.size());
    } else {
      EXPECT_EQ(std::memcmp(on_one.data(), y, want.size() * sizeof(float)), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DilatedRowConvolution,
    ::testing::Values(dilated_case{"same_length_dilation_4", 1, 16, 24, 400, 3, 4, 4, 4, true},
                      dilated_case{"uneven_padding_dilation_8", 2, 5, 7, 131, 3, 8, 3, 9, false},
                      dilated_case{"no_padding_five_taps", 1, 9, 4, 77, 5, 6, 0, 0, true},
                      dilated_case{"window_wider_than_the_data", 1, 3, 2, 10, 3, 8, 8, 8, true},
                      // Dense and slightly dilated windows over 16 channels and more.
                      dilated_case{"dense_three_taps", 1, 16, 24, 300, 3, 1, 1, 1, true},
                      dilated_case{"dilation_2_two_images", 2, 17, 9, 263, 3, 2, 2, 2, false},
                      // Tiles of the output whose taps read across the tiles' edges, a short last one.
                      dilated_case{"three_tiles_two_images_dilation_16", 2, 6, 10, 700, 3, 16, 16, 16, true},
                      // Enough tiles for several threads, whose parts cross from one image to the next.
                      dilated_case{"dense_over_threads", 1, 32, 20, 2000, 3, 1, 1, 1, true},
                      dilated_case{"two_images_over_threads", 2, 24, 16, 1000, 3, 4, 4, 4, false},
                      // More data a tile than the direct kernel takes: a matrix product a tap.
                      dilated_case{"many_channels_products_a_tap", 1, 200, 8, 300, 3, 1, 1, 1, true},
                      // One tap: the pointwise product of the 1x1 kernel, of more weights than the
                      // direct kernel takes and of fewer.
                      dilated_case{"one_tap_many_weights", 1, 136, 520, 300, 1, 1, 0, 0, true},
                      dilated_case{"one_tap_few_weights", 2, 64, 40, 257, 1, 1, 0, 0, false}),
    [](const ::testing::TestParamInfo<dilated_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inferium::compute
