// The depthwise 1-D convolution (one channel a group: the convolution module of speech
// transformers), through a plan as a model holds it: alone, and with its bias and a relu, a swish
// or a hard swish after it; of 31 taps padded to the length, of few taps padded past it, of a step
// of 2 and dilated, on one thread and on three, against the sums written out here in double; the
// two thread counts give the same bits, and no step runs host evaluation.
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
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

// Selects both the nodes added to the graph and the formula applied to the expected sums, so a new
// value needs a branch in both places.
enum class tail { none, relu, swish, hard_swish, gate };

// The cases fill this by position, so the order of the fields matters. The padded length must be
// at least the span of the dilated filter, or the output length worked out in the test makes no
// sense.
struct depthwise_case {
  const char* name;
  std::uint64_t batch, channels, length, taps, stride, dilation;
  std::int64_t pad_begin, pad_end;
  tail after;  // after the bias; none: no bias either
};

// PrintToStringParamName builds the test's name from this output, so a case name must be unique
// and hold only letters, digits and underscores.
std::ostream& operator<<(std::ostream& os, const depthwise_case& c) { return os << c.name; }

class DepthwiseRowConvolution : public ::testing::TestWithParam<depthwise_case> {};

TEST_P(DepthwiseRowConvolution, AgreesWithTheSumsOnOneThreadAndOnThree) {
  const depthwise_case& c = GetParam();
  const core::static_shape in_shape{c.batch, c.channels, c.length};
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in_shape));
  const std::vector<float> w = testing::uniform_floats(c.channels * c.taps, -1.0f, 1.0f, 201);
  const std::vector<float> b = testing::uniform_floats(c.channels, -0.5f, 0.5f, 202);
  // One group a channel, each with one output and one input channel; the taps of channel ch start
  // at w[ch * taps].
  const auto filter = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                             core::static_shape{c.channels, 1, 1, c.taps}, w);
  // From here on last is the end of the chain: each step below takes it as input and replaces it,
  // so the bias goes in before the activation.
  graph::output_port last =
      ops::make_grouped_convolution_op(x->output_port(0), filter->output_port(0), {c.stride}, {c.pad_begin},
                                       {c.pad_end}, {c.dilation})
          ->output_port(0);
  if (c.after != tail::none) {
    // The shape {1, channels, 1} broadcasts one value a channel over the images and positions.
    const auto bias = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                             core::static_shape{1, c.channels, 1}, b);
    last = ops::make_element_wise_add_op(last, bias->output_port(0))->output_port(0);
  }
  if (c.after == tail::relu) last = ops::make_rectify_op(last)->output_port(0);
  // Swish is written as x * sigmoid(x), so the biased sum feeds both the logistic node and the
  // multiply.
  if (c.after == tail::swish)
    last = ops::make_multiply_op(last, ops::make_logistic_op(last)->output_port(0))->output_port(0);
  if (c.after == tail::hard_swish)
    last = ops::make_multiply_op(last, std::make_shared<ops::clamped_ramp_op>(last)->output_port(0))
               ->output_port(0);
  if (c.after == tail::gate) {
    // x * hard_sigmoid(x, 0.2, 0.5), as converters write ONNX's HardSigmoid.
    const auto scalar = [](float v) {
      return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                    std::vector<float>{v})
          ->output_port(0);
    };
    last = ops::make_multiply_op(
               last, ops::make_two_parameter_activation_op(last, scalar(0.2f), scalar(0.5f))->output_port(0))
               ->output_port(0);
  }
  const auto model =
      graph::model::construct_results_parameters({graph::make_result_node(last)}, {x}, "depthwise_row");
  // Width of data a dilated filter covers: 3 taps at dilation 4 span 4 * 2 + 1 = 9.
  const auto span = static_cast<std::int64_t>(c.dilation * (c.taps - 1) + 1);
  // A last step that doesn't fit is dropped by the integer division: length 50, pads of 2 and 2,
  // span 5 and stride 2 give 49 / 2 + 1 = 25 positions. The sum is signed because the pads are.
  const auto out_length =
      static_cast<std::uint64_t>((static_cast<std::int64_t>(c.length) + c.pad_begin + c.pad_end - span) /
                                     static_cast<std::int64_t>(c.stride) +
                                 1);
  const std::vector<float> data = testing::uniform_floats(c.batch * c.channels * c.length, -2.0f, 2.0f, 203);
  std::vector<double> want(c.batch * c.channels * out_length), magnitude(want.size());
  // Here r counts rows across images and channels together: with 8 channels, row 11 is channel 3
  // of the second image. Data and output share this row order, while weights and bias are picked
  // by channel alone.
  for (std::uint64_t r = 0; r < c.batch * c.channels; ++r)
    for (std::uint64_t p = 0; p < out_length; ++p) {
      const std::uint64_t ch = r % c.channels;
      double sum = c.after != tail::none ? b[ch] : 0.0;
      // Sum of the absolute values of the terms, bias included. Large terms may cancel to a small
      // sum and still leave their rounding error, so the tolerance has to grow with this and not
      // just with the result.
      double terms = std::fabs(sum);
      for (std::uint64_t t = 0; t < c.taps; ++t) {
        // The cast comes before the pad is subtracted, since an unsigned difference would wrap
        // instead of going negative. With 4 taps and a pad of 3, position 0 reads -3, -2, -1 and
        // 0, so only the last tap meets data.
        const std::int64_t at = static_cast<std::int64_t>(p * c.stride + t * c.dilation) - c.pad_begin;
        // Padding counts as zeros, so a tap outside the row adds nothing to either total.
        if (at < 0 || at >= static_cast<std::int64_t>(c.length)) continue;
        const double term =
            static_cast<double>(data[r * c.length + static_cast<std::uint64_t>(at)]) * w[ch * c.taps + t];
        sum += term;
        terms += std::fabs(term);
      }
      if (c.after == tail::relu) sum = std::max(sum, 0.0);
      // The same as sum * sigmoid(sum), in one division.
      if (c.after == tail::swish) sum = sum / (1.0 + std::exp(-sum));
      // A sum of 1 gives 1 * 4 / 6, about 0.667; at -3 and below the result is zero, and from 3 up
      // the sum passes unchanged.
      if (c.after == tail::hard_swish) sum = sum * std::clamp(sum + 3.0, 0.0, 6.0) / 6.0;
      // The factor reaches 0 at a sum of -2.5 and 1 at 2.5; a sum of 1 gives 0.7.
      if (c.after == tail::gate) sum *= std::clamp(0.2 * sum + 0.5, 0.0, 1.0);
      want[r * out_length + p] = sum;
      magnitude[r * out_length + p] = terms;
    }
  std::vector<float> on_one;
  for (const int threads : {1, 3}) {
    // Declared before the plan and alive until the end of the pass, so the plan is both built and
    // run under this thread count.
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    core::tensor_handle in =
        core::tensor_handle_allocate(core::element_type_f32, in_shape, core::make_default_allocator());
    std::memcpy(core::tensor_handle_data(in), data.data(), data.size() * sizeof(float));
    tensor_list outputs(1);
    plan->run(workspace, {in}, outputs);
    // Stops the test on a wrong shape, because the loops below read want.size() floats from the
    // output.
    ASSERT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{c.batch, c.channels, out_length}));
    const auto* y = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    // An absolute and a relative part of 1e-5, plus four float epsilons of the summed magnitudes.
    // For 31 taps with data within 2 and weights within 1, the magnitude is at most 62.5 with the
    // bias, which adds about 3e-5.
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(
          y[k], want[k],
          1e-5 * (1.0 + std::fabs(want[k])) + 4.0 * std::numeric_limits<float>::epsilon() * magnitude[k])
          << "at " << k << " on " << threads << " threads";
    // The pass on one thread comes first and leaves its output here; the pass on three is compared
    // with it bit for bit, which is stricter than the tolerance above and fails if splitting the
    // work changes any rounding.
    if (on_one.empty()) {
      on_one.assign(y, y + want.size());
    } else {
      EXPECT_EQ(std::memcmp(on_one.data(), y, want.size() * sizeof(float)), 0);
    }
  }
}

// The cases vary the window against the row: 31 taps with 15 padded on each side keep the length
// at 99, while 4 taps with 3 on each side stretch 37 to 40.
INSTANTIATE_TEST_SUITE_P(
    Windows, DepthwiseRowConvolution,
    ::testing::Values(depthwise_case{"conformer_31_taps_swish", 1, 24, 99, 31, 1, 1, 15, 15, tail::swish},
                      depthwise_case{"few_taps_padded_past_the_length", 2, 8, 37, 4, 1, 1, 3, 3, tail::none},
                      depthwise_case{"step_two_relu", 1, 12, 50, 5, 2, 1, 2, 2, tail::relu},
                      depthwise_case{"dilated_hard_swish", 1, 8, 40, 3, 1, 4, 4, 4, tail::hard_swish},
                      depthwise_case{"step_two_hard_sigmoid_gate", 1, 8, 41, 5, 2, 1, 2, 2, tail::gate},
                      // More taps than the data: the outer taps read only padding.
                      depthwise_case{"window_wider_than_the_data", 1, 5, 9, 15, 1, 1, 7, 7, tail::relu},
                      // Rows enough for the parts of several threads, across two images.
                      depthwise_case{"rows_over_threads", 2, 160, 300, 15, 1, 1, 7, 7, tail::swish}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace inferium::compute
