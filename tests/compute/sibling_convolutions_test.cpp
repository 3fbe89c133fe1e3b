/*
 * Builds a small graph of four sibling 1x1 convolutions over one input, merges them in place, runs
 * the resulting plan and compares its three outputs with sums written out in double precision. The
 * graph and the reference draw their weights from the same seeded generators, so they agree on the
 * numbers without sharing any computation. The merge has to come before the plan is built, and its
 * count depends on the thread count in force at that moment. Every case runs under two thread
 * settings.
 */
#include "inferium/compute/plan/sibling_convolutions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"

namespace inferium::compute {
namespace {

// The input's channels and plane. The odd height and even width both shrink to 3 under stride 2,
// which keeps the rounding in the output size exercised.
constexpr std::uint64_t channels = 16, height = 5, width = 6;

// 0.05 * ((k * 37 + seed) % 23 - 11): values of both signs.
std::vector<float> values(std::uint64_t count, std::uint64_t seed) {
  std::vector<float> v(count);
  // The remainder is made signed before 11 is taken off, since an unsigned 0 - 11 would wrap. With
  // seed 3, k = 0 gives 3 - 11 = -8, so -0.4; the range is -0.55 to 0.55.
  for (std::uint64_t k = 0; k < count; ++k)
    v[k] = 0.05f * static_cast<float>(static_cast<std::int64_t>((k * 37 + seed) % 23) - 11);
  return v;
}

graph::output_port f32(const core::static_shape& shape, const std::vector<float>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, v)->output_port(0);
}

// What follows a branch's bias: nothing, a rectifier, a swish x * sigmoid(x) (with the product's
// inputs either way round), or a hard swish x * hsigmoid(x).
enum class tail { none, relu, swish, swish_gate_first, hard_swish };

// A 1x1 convolution of the input (of stride `stride`), its bias and its tail.
struct branch {
  std::uint64_t out;
  std::uint64_t stride;
  tail after;
};

// The inception block's start: four 1x1 branches of one input; the first goes through a 3x3
// convolution to 8 channels, the second and third (of a count that is no multiple of 8) into a
// concatenation, the fourth into a sum with 0.5.
struct block_case {
  std::string name;
  std::uint64_t batch;
  // The branch that differs between cases; the first three keep stride 1 and share one tail.
  branch fourth;
  // Four branches becoming one convolution count as 3, three becoming one as 2.
  std::size_t merged;             // convolutions merged into another
  // Branches 1 and 2 feed just the concatenation, which leaves branches 0 and 3 as a possible
  // pair: 1 if they are alike in stride and tail, 0 if not.
  std::size_t merged_alone;       // on one thread, where those the concatenation alone reads stay apart
  tail first_tails = tail::relu;  // of the first three
};

std::vector<branch> branches_of(const block_case& c) {
  // The order is relied on elsewhere: the 3x3 filter expects 24 channels from branch 0, and the
  // expected concatenation is cut by 16 and 12 channels.
  return {{24, 1, c.first_tails}, {16, 1, c.first_tails}, {12, 1, c.first_tails}, c.fourth};
}

// The branch index shifts the seed, so branches hold different weights and a result handed to the
// wrong branch would show up in the comparison.
std::vector<float> filter_of(std::size_t b, const branch& br) { return values(br.out * channels, 3 + b); }
std::vector<float> bias_of(std::size_t b, const branch& br) { return values(br.out, 17 + b); }
// Laid out as [8 outputs][24 inputs][3][3], the order in which the reference loop indexes it.
const std::vector<float> window = values(8 * 24 * 9, 29);

std::shared_ptr<graph::model> model_of(const block_case& c) {
  const core::static_shape shape{c.batch, channels, height, width};
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const std::vector<branch> branches = branches_of(c);
  std::vector<graph::output_port> ends;
  for (std::size_t b = 0; b < branches.size(); ++b) {
    const branch& br = branches[b];
    auto conv = ops::make_convolution_op(x->output_port(0), f32({br.out, channels, 1, 1}, filter_of(b, br)),
                                         {br.stride, br.stride}, {0, 0}, {0, 0}, {1, 1});
    // The bias shape {1, out, 1, 1} broadcasts one value per channel over batch and plane.
    graph::output_port end =
        ops::make_element_wise_add_op(conv->output_port(0), f32({1, br.out, 1, 1}, bias_of(b, br)))
            ->output_port(0);
    if (br.after == tail::relu) end = ops::make_rectify_op(end)->output_port(0);
    if (br.after == tail::swish || br.after == tail::swish_gate_first || br.after == tail::hard_swish) {
      // The gate is taken from the biased sum before end is overwritten, so both factors of the
      // product come from the same value.
      const graph::output_port gate = br.after == tail::hard_swish
                                          ? std::make_shared<ops::clamped_ramp_op>(end)->output_port(0)
                                          : ops::make_logistic_op(end)->output_port(0);
      end = (br.after == tail::swish ? ops::make_multiply_op(end, gate) : ops::make_multiply_op(gate, end))
                ->output_port(0);
    }
    ends.push_back(end);
  }
  // Padding 1 around a 3x3 window keeps the 5x6 plane.
  auto three = ops::make_convolution_op(ends[0], f32({8, 24, 3, 3}, window), {1, 1}, {1, 1}, {1, 1}, {1, 1});
  // Axis 1 is the channel axis, giving 16 + 12 = 28 channels.
  auto joined = ops::make_concatenation_op({ends[1], ends[2]}, 1);
  auto shifted = ops::make_element_wise_add_op(ends[3], f32({}, {0.5f}));
  // The order of these results is the order in which the test reads outputs[0] to outputs[2].
  return graph::model::construct_results_parameters(
      {graph::make_result_node(three->output_port(0)), graph::make_result_node(joined->output_port(0)),
       graph::make_result_node(shifted->output_port(0))},
      {x}, c.name);
}

// Branch b's values [batch][out][h][w] in double precision.
std::vector<double> branch_values(const std::vector<float>& x, const block_case& c, std::size_t b,
                                  const branch& br) {
  // An unpadded 1x1 window of stride 2 visits rows 0, 2, 4 and columns 0, 2, 4, so 5x6 becomes
  // 3x3.
  const std::uint64_t oh = (height - 1) / br.stride + 1, ow = (width - 1) / br.stride + 1;
  const std::vector<float> filter = filter_of(b, br), bias = bias_of(b, br);
  std::vector<double> out(c.batch * br.out * oh * ow);
  for (std::uint64_t n = 0; n < c.batch; ++n)
    for (std::uint64_t k = 0; k < br.out; ++k)
      for (std::uint64_t h = 0; h < oh; ++h)
        for (std::uint64_t w = 0; w < ow; ++w) {
          double sum = bias[k];
          for (std::uint64_t i = 0; i < channels; ++i)
            sum += static_cast<double>(filter[k * channels + i]) *
                   x[((n * channels + i) * height + h * br.stride) * width + w * br.stride];
          // Both swish forms share the last case, as x * sigmoid(x) equals x / (1 + exp(-x))
          // whichever factor comes first. A hard swish of 1 is 1 * 4 / 6, about 0.667.
          out[((n * br.out + k) * oh + h) * ow + w] = br.after == tail::relu   ? std::max(sum, 0.0)
                                                      : br.after == tail::none ? sum
                                                      : br.after == tail::hard_swish
                                                          ? sum * std::clamp(sum + 3.0, 0.0, 6.0) / 6.0
                                                          : sum / (1.0 + std::exp(-sum));
        }
  return out;
}

void expect_near(const core::tensor_handle& got, const std::vector<double>& want, const char* what) {
  // A wrong element count leaves this helper before the loop, which would otherwise index past the
  // end of the shorter side.
  ASSERT_EQ(core::tensor_handle_element_count(got), want.size()) << what;
  const float* v = static_cast<const float*>(core::tensor_handle_data(got));
  // The tolerance is absolute and leaves room for single-precision rounding against the double
  // reference.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(v[i], want[i], 1e-4) << what << " " << i;
}

// On one thread and on several (four, or as many as the machine has).
class SiblingConvolutions : public ::testing::TestWithParam<std::tuple<block_case, int>> {};

TEST_P(SiblingConvolutions, TheMergedConvolutionGivesEachBranchItsOwnChannels) {
  const block_case& c = std::get<0>(GetParam());
  const host::scoped_thread_count count(std::get<1>(GetParam()));
  // Asks for the count actually in force instead of the parameter, because a request for four may
  // yield one thread on a small machine.
  const bool alone = host::parallel_thread_count() == 1;
  std::shared_ptr<graph::model> model = model_of(c);
  EXPECT_EQ(merge_sibling_convolutions(*model), alone ? c.merged_alone : c.merged);
  // A second pass must find nothing more to merge, so the first one has to reach its final state
  // in a single call.
  EXPECT_EQ(merge_sibling_convolutions(*model), 0u);

  const std::vector<float> x = values(c.batch * channels * height * width, 41);
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  tensor_list outputs(3);
  // A mutable copy for the handle to wrap; x is const and is read again below for the expected
  // values.
  std::vector<float> input = x;
  plan->run(workspace,
            {core::tensor_handle_wrap_memory(core::element_type_f32, {c.batch, channels, height, width},
                                             input.data())},
            outputs);

  const std::vector<branch> branches = branches_of(c);
  std::vector<std::vector<double>> b;
  for (std::size_t k = 0; k < branches.size(); ++k) b.push_back(branch_values(x, c, k, branches[k]));
  // The 3x3 convolution of branch 0, padded by 1.
  std::vector<double> three(c.batch * 8 * height * width, 0.0);
  for (std::uint64_t n = 0; n < c.batch; ++n)
    for (std::uint64_t k = 0; k < 8; ++k)
      for (std::uint64_t h = 0; h < height; ++h)
        for (std::uint64_t w = 0; w < width; ++w) {
          double sum = 0.0;
          for (std::uint64_t i = 0; i < 24; ++i)
            for (std::uint64_t dh = 0; dh < 3; ++dh)
              for (std::uint64_t dw = 0; dw < 3; ++dw) {
                // Signed, so that h = 0 with dh = 0 gives -1, a padded row, and not a huge
                // unsigned index.
                const std::int64_t ih = static_cast<std::int64_t>(h + dh) - 1;
                const std::int64_t iw = static_cast<std::int64_t>(w + dw) - 1;
                // Skipping a position outside the plane amounts to adding a padded zero.
                if (ih < 0 || iw < 0 || ih >= static_cast<std::int64_t>(height) ||
                    iw >= static_cast<std::int64_t>(width))
                  continue;
                sum += window[((k * 24 + i) * 3 + dh) * 3 + dw] *
                       b[0][((n * 24 + i) * height + static_cast<std::uint64_t>(ih)) * width +
                            static_cast<std::uint64_t>(iw)];
              }
          three[((n * 8 + k) * height + h) * width + w] = sum;
        }
  expect_near(outputs[0], three, "3x3 of branch 0");
  // Branches 1 and 2 one after the other, image by image.
  std::vector<double> joined;
  // Values per image: 16 * 30 = 480 and 12 * 30 = 360. The full plane applies because both
  // branches have stride 1.
  const std::uint64_t image1 = 16 * height * width, image2 = 12 * height * width;
  // Channels are joined within an image, so with two images the order is 480, 360, 480, 360;
  // appending the whole branches would be right for a batch of one only.
  for (std::uint64_t n = 0; n < c.batch; ++n) {
    joined.insert(joined.end(), b[1].begin() + static_cast<std::ptrdiff_t>(n * image1),
                  b[1].begin() + static_cast<std::ptrdiff_t>((n + 1) * image1));
    joined.insert(joined.end(), b[2].begin() + static_cast<std::ptrdiff_t>(n * image2),
                  b[2].begin() + static_cast<std::ptrdiff_t>((n + 1) * image2));
  }
  expect_near(outputs[1], joined, "concatenation of branches 1 and 2");
  std::vector<double> shifted = b[3];
  for (double& v : shifted) v += 0.5;
  expect_near(outputs[2], shifted, "branch 3 plus 0.5");
}

// A fourth branch with another stride or kind of tail stays out of the merge, hence the expected 2
// and 0 in place of 3 and 1.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SiblingConvolutions,
    ::testing::Combine(
        ::testing::Values(block_case{"four_alike", 1, {8, 1, tail::relu}, 3, 1},
                          block_case{"two_images", 2, {8, 1, tail::relu}, 3, 1},
                          block_case{"one_of_stride_two", 1, {8, 2, tail::relu}, 2, 0},
                          block_case{"one_without_rectifier", 1, {8, 1, tail::none}, 2, 0},
                          block_case{"one_with_swish", 1, {8, 1, tail::swish}, 2, 0},
                          // Swishes merge as one kind, the product's inputs either way round.
                          block_case{"swishes", 1, {8, 1, tail::swish_gate_first}, 3, 1, tail::swish},
                          // Hard swishes merge apart from swishes.
                          block_case{"hard_swishes", 1, {8, 1, tail::swish}, 2, 0, tail::hard_swish},
                          // Stacked filters of 66-68 KB: their bytes go through a temporary file
                          // where the system has one.
                          block_case{"filters_through_a_file", 1, {1024, 1, tail::relu}, 3, 1}),
        ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<block_case, int>>& info) {
      // Yields names such as four_alike_on_1; the number is the requested thread count, which
      // keeps the two runs of a case distinct.
      return std::get<0>(info.param).name + "_on_" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace inferium::compute
