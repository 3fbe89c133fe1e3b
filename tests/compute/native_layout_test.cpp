// Values that pass from one oneDNN kernel to others that all take the primitives' blocked layout
// stay in it (kernel.hpp, plan/native_layouts.cpp): chains of convolutions, poolings and concatenations
// of channels, checked against the model's host evaluation within the compute table's tolerance,
// beside the values that must stay plain (read by a kernel of the plain layout, a model output).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/padding/padding_op_first_version.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/activation/prelu_op.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

std::vector<float> values(const core::static_shape& shape, unsigned seed) {
  std::vector<float> v(count_of(shape));
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>((x >> 9) % 2001) / 1000.0f - 1.0f;
  }
  return v;
}

graph::output_port constant(const core::static_shape& shape, unsigned seed) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values(shape, seed))
      ->output_port(0);
}

std::shared_ptr<graph::node_base> conv_node(const graph::output_port& x, std::uint64_t channels,
                                            std::uint64_t stride = 1) {
  const std::uint64_t in = x.node()->output_static_shape(x.index()).at(1);
  return ops::make_convolution_op(x, constant({channels, in, 3, 3}, 300 + static_cast<unsigned>(channels)),
                                  {stride, stride}, {1, 1}, {1, 1}, {1, 1});
}

graph::output_port conv(const graph::output_port& x, std::uint64_t channels, std::uint64_t stride = 1) {
  return conv_node(x, channels, stride)->output_port(0);
}

graph::output_port multiply(const graph::output_port& a, const graph::output_port& b) {
  return ops::make_multiply_op(a, b)->output_port(0);
}

// Whether normalise() spells the normalisation out as a product and a sum of one value per
// channel, which the host evaluation runs (batch normalisation has none): the reference model.
bool spelt_out = false;

// Batch normalisation of x's channels with constant statistics (kernel_test_values.hpp).
graph::output_port normalise(const graph::output_port& x) {
  return testing::batch_norm_of(x, spelt_out, false, 1e-5, 401);
}

// x padded by `fill`, `begin` and `end` elements an axis.
graph::output_port pad(const graph::output_port& x, const std::vector<std::int64_t>& begin,
                       const std::vector<std::int64_t>& end, float fill) {
  const auto amounts = [](const std::vector<std::int64_t>& v) {
    return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
        ->output_port(0);
  };
  const auto value = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                            std::vector<float>{fill});
  return std::make_shared<ops::padding_op_first_version>(x, amounts(begin), amounts(end),
                                                         value->output_port(0), ops::pad_fill_mode::constant)
      ->output_port(0);
}

// A 3x3 maximum of stride 1 without padding of its own.
graph::output_port window_max(const graph::output_port& x) {
  return ops::make_max_pool_op(x, {1, 1}, {0, 0}, {0, 0}, {3, 3})->output_port(0);
}

graph::output_port pool(const graph::output_port& x) {
  return ops::make_max_pool_op(x, {2, 2}, {0, 0}, {0, 0}, {2, 2})->output_port(0);
}

graph::output_port concat(const graph::output_port_list& parts) {
  return ops::make_concatenation_op(parts, 1)->output_port(0);
}

graph::output_port relu(const graph::output_port& x) { return ops::make_rectify_op(x)->output_port(0); }

// The scale of a squeeze-and-excitation step: sigmoid of the spatial mean, one value per channel.
graph::output_port channel_scale(const graph::output_port& x) {
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                     std::vector<std::int64_t>{2, 3});
  const auto mean = ops::make_mean_reduction_op(x, axes->output_port(0), true)->output_port(0);
  return ops::make_logistic_op(mean)->output_port(0);
}

// The maximum over the axes `axes` (the spatial ones), keeping them or not.
graph::output_port maximum(const graph::output_port& x, const std::vector<std::int64_t>& axes, bool keep) {
  auto list =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{axes.size()}, axes);
  return ops::make_reduce_max_op(x, list->output_port(0), keep)->output_port(0);
}

// A 1x1 convolution of the points of [N,C,W] to `channels` channels.
graph::output_port point_conv(const graph::output_port& x, std::uint64_t channels) {
  const std::uint64_t in = x.node()->output_static_shape(x.index()).at(1);
  return ops::make_convolution_op(x, constant({channels, in, 1}, 500 + static_cast<unsigned>(channels)), {1},
                                  {0}, {0}, {1})
      ->output_port(0);
}

struct layout_case {
  const char* name;
  core::static_shape input;
  std::function<std::vector<graph::output_port>(const graph::output_port&)> build;
  std::size_t native;  // values that stay in the primitives' layout
  int threads = 0;     // of the plan; 0: the calling thread's
  // The arena holds this many values of the first output's bytes (0: not checked): where a fused
  // sum writes over the tensor it adds, the two share them.
  std::size_t arena_values = 0;
  std::size_t steps = 0;  // of the plan (0: not checked)
};

// A 3x3 average of stride `stride` and padding `padding` that counts padded positions (the
// flag that leaves them out means nothing without them); spelt out, a depthwise convolution by
// ninths, which the host evaluation runs.
graph::output_port window_average(const graph::output_port& x, std::uint64_t stride = 1,
                                  std::uint64_t padding = 0) {
  if (spelt_out) {
    const std::uint64_t c = x.node()->output_static_shape(x.index()).at(1);
    const auto ninths = std::make_shared<graph::constant_node>(
        core::element_type_f32, core::static_shape{c, 1, 1, 3, 3}, std::vector<float>(c * 9, 1.0f / 9.0f));
    const auto pads = static_cast<std::int64_t>(padding);
    return ops::make_grouped_convolution_op(x, ninths->output_port(0), {stride, stride}, {pads, pads},
                                            {pads, pads}, {1, 1})
        ->output_port(0);
  }
  return ops::make_average_pool_op_v1(x, {stride, stride}, {padding, padding}, {padding, padding}, {3, 3},
                                      padding == 0, ops::pool_rounding_type::floor,
                                      ops::padding_mode::explicit_pads)
      ->output_port(0);
}

const layout_case layout_cases[] = {
    {"ConvolutionPoolingConvolutionChain",
     {1, 8, 12, 12},
     [](const graph::output_port& x) {
       const auto first =
           relu(ops::make_element_wise_add_op(conv(x, 16), constant({1, 16, 1, 1}, 1))->output_port(0));
       return std::vector<graph::output_port>{conv(conv(pool(first), 16), 24, 2)};
     },
     3},
    {"ValueReadTwiceStaysPlain",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       const auto c = conv(x, 16);
       return std::vector<graph::output_port>{conv(c, 16), relu(c)};
     },
     0},
    {"ValueThatIsAnOutputStaysPlain",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       const auto c = conv(x, 16);
       return std::vector<graph::output_port>{c, conv(c, 16)};
     },
     0},
    {"ChannelsPaddedToAWholeBlockStayBlocked",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // Twelve channels take two blocks of eight: the values between the kernels take the
       // padded layout's bytes.
       return std::vector<graph::output_port>{conv(pool(conv(x, 12)), 12)};
     },
     2},
    {"PaddedChannelsThroughAResidualAdd",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       const auto y = relu(conv(x, 20));
       const auto second = relu(ops::make_element_wise_add_op(conv(y, 20), y)->output_port(0));
       return std::vector<graph::output_port>{conv(second, 12)};
     },
     2},
    {"ResidualBlock",
     {1, 16, 9, 11},
     [](const graph::output_port& x) {
       const auto first =
           relu(ops::make_element_wise_add_op(conv(x, 16), constant({1, 16, 1, 1}, 2))->output_port(0));
       const auto sum = ops::make_element_wise_add_op(conv(first, 16), x);
       return std::vector<graph::output_port>{relu(sum->output_port(0))};
     },
     1},
    {"BlockInputReadByAConvolutionAndAResidualAddStaysBlocked",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       // Inside a network a residual block's input comes from a convolution and has two readers:
       // the block's first convolution and the add fused into its last one.
       const auto y = relu(conv(x, 16));
       const auto first =
           relu(ops::make_element_wise_add_op(conv(y, 16), constant({1, 16, 1, 1}, 3))->output_port(0));
       const auto second = relu(ops::make_element_wise_add_op(conv(first, 16), y)->output_port(0));
       return std::vector<graph::output_port>{conv(second, 16)};
     },
     3},
    {"WinogradResidualBlockBetweenPrimitivesStaysBlocked",
     {1, 8, 16, 16},
     [](const graph::output_port& x) {
       // The same block on 16x16 data of 16 channels in a plan of one thread: its three
       // convolutions run by Winograd's filtering (blocked_conv_kernels.hpp) between the
       // primitives of the first and the last.
       const auto y = relu(conv(x, 16));
       const auto first =
           relu(ops::make_element_wise_add_op(conv(y, 16), constant({1, 16, 1, 1}, 5))->output_port(0));
       const auto second = relu(ops::make_element_wise_add_op(conv(first, 16), y)->output_port(0));
       return std::vector<graph::output_port>{conv(second, 16, 2)};
     },
     3,
     1},
    {"ResidualSumsWriteOverTheBlockInputs",
     {1, 16, 10, 10},
     [](const graph::output_port& x) {
       // Two blocks whose inputs the sums read last: each sum writes over its block's input, the
       // second over bytes the first already took; the arena holds those and the blocks' inner values.
       const auto y = relu(conv(x, 16));
       const auto first = relu(ops::make_element_wise_add_op(conv(relu(conv(y, 16)), 16), y)->output_port(0));
       const auto second =
           ops::make_element_wise_add_op(conv(relu(conv(first, 16)), 16), first)->output_port(0);
       return std::vector<graph::output_port>{conv(second, 16)};
     },
     5,
     0,
     2},
    {"WinogradResidualSumWritesOverTheBlockInput",
     {1, 16, 16, 16},
     [](const graph::output_port& x) {
       const auto y = relu(conv(x, 16));
       const auto sum = ops::make_element_wise_add_op(conv(relu(conv(y, 16)), 16), y)->output_port(0);
       return std::vector<graph::output_port>{conv(sum, 16)};
     },
     3,
     1,
     2},
    {"BlockInputReadAfterTheSumKeepsItsBytes",
     {1, 16, 10, 10},
     [](const graph::output_port& x) {
       const auto y = relu(conv(x, 16));
       const auto sum = ops::make_element_wise_add_op(conv(relu(conv(y, 16)), 16), y)->output_port(0);
       return std::vector<graph::output_port>{conv(sum, 16), conv(y, 16)};
     },
     3,
     0,
     3},
    {"PaddingBeforeAPoolingStaysBlocked",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       // As networks exported with the pooling's padding apart write it (Inception's poolings).
       return std::vector<graph::output_port>{
           conv(window_max(pad(conv(x, 16), {0, 0, 1, 1}, {0, 0, 1, 1}, 0.0f)), 16)};
     },
     3},
    {"PaddingByZerosBeforeAnAveragePoolingIsItsPadding",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       // Inception's poolings that count padding, exported as a pad and a pooling of none.
       return std::vector<graph::output_port>{
           conv(window_average(pad(conv(x, 16), {0, 0, 1, 1}, {0, 0, 1, 1}, 0.0f)), 16)};
     },
     2,
     0,
     0,
     3},
    {"UnevenZeroPaddingAddsToAPoolingsCountedPadding",
     {1, 16, 10, 9},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{
           window_average(pad(conv(x, 16), {0, 0, 0, 1}, {0, 0, 1, 0}, 0.0f), 2, 1)};
     },
     1,
     0,
     0,
     2},
    {"PaddingByANonZeroValueBeforeAnAveragePoolingStaysApart",
     {1, 16, 9, 9},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{
           window_average(pad(conv(x, 16), {0, 0, 1, 1}, {0, 0, 1, 1}, 0.5f))};
     },
     2,
     0,
     0,
     3},
    {"PaddingByZerosReadAlsoByAConvolutionStaysApart",
     {1, 16, 9, 9},
     [](const graph::output_port& x) {
       // The pooling is not the pad's only reader: the pad's value is made for the convolution.
       const auto padded = pad(conv(x, 16), {0, 0, 1, 1}, {0, 0, 1, 1}, 0.0f);
       return std::vector<graph::output_port>{window_average(padded), conv(padded, 16)};
     },
     2,
     0,
     0,
     4},
    {"PaddingOfChannelsStaysPlain",
     {2, 8, 5, 6},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{conv(pad(conv(x, 16), {0, 8, 2, 0}, {0, 0, 1, 3}, 0.5f), 16)};
     },
     0},
    {"PaddingReadingBlockedAndWritingPlain",
     {1, 8, 7, 5},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{pad(conv(x, 16), {0, 0, 2, 1}, {0, 0, 0, 3}, -1.5f)};
     },
     1},
    {"PaddingReadingPlainAndWritingBlocked",
     {2, 8, 6, 7},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{conv(pad(x, {0, 0, 1, 2}, {0, 0, 3, 0}, 2.0f), 16)};
     },
     1},
    {"PaddingReadingPlainAndWritingBlockedInParts",
     {1, 16, 40, 37},
     [](const graph::output_port& x) {
       // TensorFlow's padding of a stride-2 convolution, as its converters write it: a row and a
       // column after, in enough rows for several parts.
       return std::vector<graph::output_port>{conv(pad(x, {0, 0, 0, 0}, {0, 0, 1, 1}, 0.0f), 16)};
     },
     1,
     3},
    {"PaddingOfEveryAxisOfPlainData",
     {2, 3, 5, 7},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{pad(x, {1, 0, 2, 3}, {0, 2, 1, 4}, 0.25f)};
     },
     0},
    {"FireModuleConcatenationStaysBlocked",
     {2, 8, 10, 10},
     [](const graph::output_port& x) {
       // SqueezeNet's fire module: two branches of one squeeze, joined on the channels.
       const auto squeeze = relu(conv(x, 16));
       return std::vector<graph::output_port>{
           conv(concat({relu(conv(squeeze, 16)), relu(conv(squeeze, 24))}), 16)};
     },
     4},
    {"ConcatenationOfABlockedAndAPlainValueWritingBlocked",
     {2, 8, 9, 11},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{conv(concat({conv(x, 16), x}), 16)};
     },
     2},
    {"ConcatenationOfBlockedValuesWritingPlain",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{concat({conv(x, 16), conv(x, 8)})};
     },
     2},
    {"DenseBlockNormalisedConcatenationStaysBlocked",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // DenseNet's layer: the block's channels so far, normalised, relu, convolution, and the
       // new channels joined to the others.
       const auto y = relu(conv(x, 16));
       const auto joined = concat({y, relu(conv(relu(normalise(y)), 8))});
       return std::vector<graph::output_port>{conv(relu(normalise(joined)), 16)};
     },
     5},
    {"InceptionBranchesWriteIntoTheirConcatenation",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // Each branch's last convolution writes its channels into the joined value's bytes: the
       // concatenation is no step of its own.
       const auto y = relu(conv(x, 16));
       const auto joined = concat({relu(conv(y, 16)), relu(conv(relu(conv(y, 8)), 24)),
                                   conv(window_max(pad(y, {0, 0, 1, 1}, {0, 0, 1, 1}, 0.0f)), 8)});
       return std::vector<graph::output_port>{conv(joined, 16)};
     },
     8,
     0,
     0,
     8},
    {"ConcatenatedValueReadAfterTheConcatenation",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // `first` lies in the joined bytes, which must outlive the last read of either: values
       // made after the joined one's last read must not take them.
       const auto y = relu(conv(x, 16));
       const auto first = relu(conv(y, 16));
       const auto joined = concat({first, conv(y, 16)});
       const auto later = relu(conv(relu(conv(joined, 16)), 16));
       return std::vector<graph::output_port>{
           conv(ops::make_element_wise_add_op(conv(later, 16), first)->output_port(0), 8)};
     },
     7,
     0,
     0,
     7},
    {"DenseBlockConcatenationsAreRunsOfTheLast",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // DenseNet's block joins its first value and every layer's channels so far, from a
       // concatenation of the first value alone: each is a run of the last one's bytes, into
       // which every layer writes its channels; no concatenation copies.
       const auto y = relu(conv(x, 16));
       const auto z1 = relu(conv(relu(normalise(concat({y}))), 8));
       const auto z2 = relu(conv(relu(normalise(concat({y, z1}))), 8));
       return std::vector<graph::output_port>{conv(relu(normalise(concat({y, z1, z2}))), 16)};
     },
     9,
     0,
     0,
     7},
    {"NestedConcatenationIsARunOfTheOuter",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       const auto y = relu(conv(x, 16));
       const auto inner = concat({y, relu(conv(y, 8))});
       // The inner value's bytes, and the two values in them, move past z's.
       const auto z = relu(conv(inner, 8));
       return std::vector<graph::output_port>{conv(concat({z, inner}), 16)};
     },
     5,
     0,
     0,
     4},
    {"ConcatenationOfPartOfAJoinedValueCopies",
     {1, 8, 10, 10},
     [](const graph::output_port& x) {
       // y lies in the first joined value, whose other part the second concatenation leaves out:
       // the second copies y.
       const auto y = relu(conv(x, 16));
       const auto first = conv(concat({y, relu(conv(y, 8))}), 8);
       return std::vector<graph::output_port>{conv(concat({y, relu(conv(y, 16))}), 8), first};
     },
     5,
     0,
     0,
     6},
    {"NormalisationReadingPlainAndWritingBlocked",
     {2, 8, 9, 11},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{conv(relu(normalise(x)), 16)};
     },
     1},
    {"NormalisationReadingBlockedAndWritingPlain",
     {1, 8, 9, 11},
     [](const graph::output_port& x) { return std::vector<graph::output_port>{normalise(conv(x, 16))}; },
     1},
    {"SqueezeAndExcitationStaysBlocked",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       // The value a convolution gives its spatial mean and its per-channel product, and the
       // product the next convolution reads, stay blocked.
       const auto y = conv(x, 16);
       return std::vector<graph::output_port>{conv(multiply(y, channel_scale(y)), 16)};
     },
     2},
    {"PointMaximumReadsBlocked",
     {2, 8, 5},
     [](const graph::output_port& x) {
       // A PointNet's features: 1x1 convolutions of the points with relus, then the maximum over
       // the points (an odd count of them, the last read alone) into [N,C].
       return std::vector<graph::output_port>{
           maximum(relu(point_conv(relu(point_conv(x, 16)), 64)), {2}, false)};
     },
     2},
    {"PointMaximumOnThreeThreads",
     {3, 16, 40},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{maximum(point_conv(x, 24), {2}, true)};
     },
     1,
     3},
    {"PointResidualAddsBlocked",
     {2, 16, 37},
     [](const graph::output_port& x) {
       // A residual block of 1x1 1-D convolutions: the sum adds a tensor of the blocked layout.
       const auto y = relu(point_conv(x, 32));
       const auto sum = ops::make_element_wise_add_op(point_conv(relu(point_conv(y, 48)), 32), y);
       return std::vector<graph::output_port>{maximum(relu(sum->output_port(0)), {2}, false)};
     },
     3,
     4},
    {"ImageMaximumReadsBlocked",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{maximum(conv(x, 16), {2, 3}, true)};
     },
     1},
    {"ScaleOnTheLeftReadingBlockedAndWritingPlain",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       const auto y = conv(x, 16);
       return std::vector<graph::output_port>{relu(multiply(channel_scale(y), y))};
     },
     1},
    {"ScaleReadingPlainAndWritingBlocked",
     {2, 8, 9, 11},
     [](const graph::output_port& x) {
       // Two batch items, one scale per item and channel; the data is also read by a relu.
       const auto y = conv(x, 16);
       return std::vector<graph::output_port>{conv(multiply(y, channel_scale(y)), 16), relu(y)};
     },
     1},
    {"ParametricRectifierBetweenConvolutionsStaysBlocked",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       // A super-resolution body: PReLU of one slope a channel, [C, 1, 1] as exported and [C].
       const auto first = ops::make_prelu_op(conv(x, 16), constant({16, 1, 1}, 5))->output_port(0);
       return std::vector<graph::output_port>{
           conv(ops::make_prelu_op(conv(first, 16), constant({16}, 6))->output_port(0), 16)};
     },
     4},
    {"ParametricRectifierReadingBlockedAndWritingPlain",
     {2, 8, 5, 7},
     [](const graph::output_port& x) {
       return std::vector<graph::output_port>{
           ops::make_prelu_op(conv(x, 16), constant({16, 1, 1}, 7))->output_port(0)};
     },
     1},
    {"DepthwiseBetweenConvolutionsStaysBlocked",
     {1, 8, 10, 12},
     [](const graph::output_port& x) {
       // A depthwise 3x3 window with no tail of its own (a bias of zeros left out), as ShuffleNet
       // has between its pointwise convolutions.
       const auto y = relu(conv(x, 16));
       const auto depthwise =
           ops::make_grouped_convolution_op(y, constant({16, 1, 1, 3, 3}, 4), {1, 1}, {1, 1}, {1, 1}, {1, 1});
       return std::vector<graph::output_port>{conv(depthwise->output_port(0), 16)};
     },
     2},
    {"ReadByAConvolutionAndAnotherKernelStaysPlain",
     {1, 8, 9, 11},
     [](const graph::output_port& x) {
       const auto y = conv(x, 16);
       const auto second = ops::make_element_wise_add_op(conv(y, 16), y)->output_port(0);
       return std::vector<graph::output_port>{conv(second, 16), relu(y)};
     },
     1},
};

class NativeLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(NativeLayout, PlanMatchesHostEvaluation) {
  const layout_case& c = GetParam();
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.input));
  const std::vector<graph::output_port> outputs = c.build(x->output_port(0));
  graph::result_list results;
  for (const graph::output_port& out : outputs) results.push_back(graph::make_result_node(out));
  const auto model = graph::model::construct_results_parameters(results, {x}, "layout_case");
  std::optional<scoped_thread_count> count;
  if (c.threads > 0) count.emplace(c.threads);
  const auto plan = execution_plan::build(model);
  EXPECT_EQ(plan->native_value_count(), c.native);
  if (c.steps > 0) {
    EXPECT_EQ(plan->step_count(), c.steps);
  }
  if (c.arena_values > 0) {
    const std::uint64_t bytes = count_of(outputs[0].node()->output_static_shape(outputs[0].index())) * 4;
    EXPECT_EQ(plan->arena_bytes(), c.arena_values * ((bytes + 63) / 64 * 64));
  }
  std::vector<float> data = values(c.input, 77);
  const tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, c.input, data.data())};
  plan_workspace workspace(*plan);
  tensor_list ours(outputs.size());
  plan->run(workspace, inputs, ours);
  tensor_list reference(outputs.size());
  core::property_map context;
  spelt_out = true;
  const auto spelt_x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.input));
  graph::result_list spelt_results;
  for (const graph::output_port& out : c.build(spelt_x->output_port(0)))
    spelt_results.push_back(graph::make_result_node(out));
  spelt_out = false;
  graph::model_evaluate(*graph::model::construct_results_parameters(spelt_results, {spelt_x}, "reference"),
                        reference, inputs, context);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const float* o = static_cast<const float*>(core::tensor_handle_data(ours[k]));
    const float* r = static_cast<const float*>(core::tensor_handle_data(reference[k]));
    const std::uint64_t n = core::tensor_handle_element_count(reference[k]);
    ASSERT_EQ(core::tensor_handle_element_count(ours[k]), n);
    float scale = 1.0f;
    for (std::uint64_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(r[i]));
    std::size_t bad = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!(std::fabs(o[i] - r[i]) <= 1e-5f * scale + 1e-4f * std::fabs(r[i]))) {
        if (++bad <= 5)
          ADD_FAILURE() << "output " << k << ", element " << i << ": " << o[i] << " against " << r[i];
      }
    }
    EXPECT_EQ(bad, 0u) << "output " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, NativeLayout, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

// The layouts the kernels name: a 16-channel convolution writes the layout that the next one and
// a max pooling read (oneDNN blocks 16 channels without padding on processors with AVX2 or
// more); twelve channels, which the blocked layout pads, name it too and say its larger size.
TEST(NativeLayoutKernels, ConvolutionsAndPoolingsOfSixteenChannelsAgreeOnTheirLayout) {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_static_shape({1, 8, 12, 12}));
  const auto first = conv_node(x->output_port(0), 16);
  const auto second = conv_node(first->output_port(0), 16);
  const kernel_ptr a = make_kernel(*first), b = make_kernel(*second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->native_output_layout().empty());
  EXPECT_EQ(a->native_output_layout(), b->native_input_layout(0));
  const auto pooled = ops::make_max_pool_op(first->output_port(0), {2, 2}, {0, 0}, {0, 0}, {2, 2});
  const kernel_ptr p = make_kernel(*pooled);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(a->native_output_layout(), p->native_input_layout(0));

  const auto twelve = conv_node(x->output_port(0), 12);
  const kernel_ptr t = make_kernel(*twelve);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->native_output_layout().empty());
  EXPECT_NE(t->native_output_layout(), a->native_output_layout());
  EXPECT_EQ(t->native_output_bytes(), 16u * 12 * 12 * sizeof(float));
}

// A depthwise convolution of 58 channels (oneDNN's, the engine's own takes whole blocks) reads
// and writes the blocks of eight its neighbours share, padded to 64 channels: on a processor with
// AVX-512 oneDNN's implementation of AVX2 would choose channels last.
TEST(NativeLayoutKernels, DepthwiseOfChannelsInNoWholeBlockKeepsBlocksOfEight) {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_static_shape({1, 24, 14, 14}));
  const auto first = conv_node(x->output_port(0), 58);
  const auto depthwise = ops::make_grouped_convolution_op(
      first->output_port(0), constant({58, 1, 1, 3, 3}, 4), {1, 1}, {1, 1}, {1, 1}, {1, 1});
  const kernel_ptr a = make_kernel(*first), d = make_kernel(*depthwise);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->native_output_layout().empty());
  EXPECT_EQ(a->native_output_layout(), d->native_input_layout(0));
  EXPECT_EQ(d->native_output_layout(), a->native_output_layout());
  EXPECT_EQ(d->native_output_bytes(), 64u * 14 * 14 * sizeof(float));
}

}  // namespace
}  // namespace inferium::compute
