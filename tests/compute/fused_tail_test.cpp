// Fusion of element-wise tails into the convolution and matrix-product kernels when a plan is
// built: a chain convolution -> + bias constant -> relu / + another tensor whose intermediate
// values have no other reader runs as one step; and the patterns of several operations that one
// kernel of its own runs (GELU, layer and instance normalisation, channel shuffle). Each case of
// the table builds a small model, checks how many steps its plan runs (so which chains were fused
// and which were not), and checks the plan's outputs against the model's host evaluation within
// the compute table's tolerance. The cases are grouped by the plan's fusion matchers, each group
// with the patterns its matcher takes and the near-misses it must leave apart. The chain's unfused
// form (the kernel a fused kernel falls back on) is checked against the same reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/plan/kernels_ahead.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/prelu_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/padding/padding_op_later_version.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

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

std::shared_ptr<graph::graph_input_node> input(const core::static_shape& shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
}

// A 3x3 convolution (pads 1) of `channels` outputs with a constant filter.
graph::output_port conv(const graph::output_port& x, std::uint64_t channels, std::uint64_t stride = 1) {
  const std::uint64_t in = x.node()->output_static_shape(x.index()).at(1);
  return ops::make_convolution_op(x, constant({channels, in, 3, 3}, 101 + static_cast<unsigned>(channels)),
                                  {stride, stride}, {1, 1}, {1, 1}, {1, 1})
      ->output_port(0);
}

graph::output_port relu(const graph::output_port& x) { return ops::make_rectify_op(x)->output_port(0); }

// A parametric rectifier of one slope, of shape [1].
graph::output_port leaky(const graph::output_port& x, float slope) {
  const auto s = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                        std::vector<float>{slope});
  return ops::make_prelu_op(x, s->output_port(0))->output_port(0);
}

graph::output_port sigmoid(const graph::output_port& x) { return ops::make_logistic_op(x)->output_port(0); }

graph::output_port multiply(const graph::output_port& a, const graph::output_port& b) {
  return ops::make_multiply_op(a, b)->output_port(0);
}

graph::output_port add(const graph::output_port& a, const graph::output_port& b) {
  return ops::make_element_wise_add_op(a, b)->output_port(0);
}

// Whether normalise() spells the normalisation out as a product and a sum of one value per
// channel, which the host evaluation runs (batch normalisation has none): the reference model.
bool spelt_out = false;

// Batch normalisation of x's channels (axis 1) with constant statistics (kernel_test_values.hpp),
// by the first version of the operation or the later one.
graph::output_port normalise(const graph::output_port& x, bool first_version, double epsilon, unsigned seed) {
  return testing::batch_norm_of(x, spelt_out, first_version, epsilon, seed);
}

graph::output_port scalar(float value) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                std::vector<float>{value})
      ->output_port(0);
}

graph::output_port divide(const graph::output_port& a, const graph::output_port& b) {
  return ops::make_division_op(a, b, false)->output_port(0);
}

// x Phi(x) as torch exports GELU: x / sqrt 2, erf, + 1, x times that, times 1/2; or with the half
// taken from x first.
graph::output_port gelu(const graph::output_port& x, bool half_first = false) {
  const auto one_plus_erf =
      add(ops::make_error_function_op(divide(x, scalar(1.4142135f)))->output_port(0), scalar(1.0f));
  if (half_first) return multiply(multiply(x, scalar(0.5f)), one_plus_erf);
  return multiply(multiply(x, one_plus_erf), scalar(0.5f));
}

// 0.5 x (1 + tanh(sqrt(2 / pi) (x + c x^3))) as exporters write GPT-2's GELU: the cube by pow or by
// two products, the half taken from x first (0.5 * x, the constant first) or last.
graph::output_port gelu_tanh(const graph::output_port& x, bool cubed_by_products, bool half_first,
                             float coefficient = 0.044715f) {
  const auto cube =
      cubed_by_products ? multiply(multiply(x, x), x) : ops::make_power_op(x, scalar(3.0f))->output_port(0);
  const auto inner = multiply(add(x, multiply(cube, scalar(coefficient))), scalar(0.7978845608f));
  const auto one_plus_tanh = add(ops::make_hyperbolic_tangent_op(inner)->output_port(0), scalar(1.0f));
  if (half_first) return multiply(multiply(scalar(0.5f), x), one_plus_tanh);
  return multiply(multiply(x, one_plus_tanh), scalar(0.5f));
}

graph::output_port last_axis_mean(const graph::output_port& x, std::int64_t axis = -1) {
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                     std::vector<std::int64_t>{axis});
  return ops::make_mean_reduction_op(x, axes->output_port(0), true)->output_port(0);
}

// Layer normalization as torch exports it: (x - mean) / sqrt(mean((x - mean)^2) + eps), then
// times a scale and plus a shift of one value per column when the columns are given.
graph::output_port layer_norm(const graph::output_port& x, std::uint64_t columns, std::int64_t axis = -1) {
  const auto difference = ops::make_subtraction_op(x, last_axis_mean(x, axis))->output_port(0);
  const auto variance = last_axis_mean(ops::make_power_op(difference, scalar(2.0f))->output_port(0), axis);
  const auto root = ops::make_square_root_op(add(variance, scalar(1e-5f)))->output_port(0);
  const auto normalized = divide(difference, root);
  if (columns == 0) return normalized;
  return add(multiply(normalized, constant({columns}, 40)), constant({columns}, 41));
}

// RMS normalization as torch exports x * rsqrt(mean(x^2) + eps) (the reciprocal of the root, times
// x), or as x / sqrt(mean(x^2) + eps), then times a weight of one value per column when the columns
// are given.
graph::output_port rms_norm(const graph::output_port& x, std::uint64_t columns, bool reciprocal,
                            std::int64_t axis = -1) {
  const auto variance = last_axis_mean(ops::make_power_op(x, scalar(2.0f))->output_port(0), axis);
  const auto root = ops::make_square_root_op(add(variance, scalar(1e-6f)))->output_port(0);
  const auto normalized = reciprocal ? multiply(x, divide(scalar(1.0f), root)) : divide(x, root);
  if (columns == 0) return normalized;
  return multiply(constant({columns}, 43), normalized);
}

// A mean-variance normalisation of x over its axes after the channels (2 and 3), as instance
// normalisation is exported.
graph::output_port instance_normalise(const graph::output_port& x) {
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                     std::vector<std::int64_t>{2, 3});
  return ops::make_mean_variance_norm_op(x, axes->output_port(0), true, 1e-5f,
                                         ops::epsilon_placement::inside_sqrt)
      ->output_port(0);
}

// Layer normalization as a mean-variance normalization over one axis writes it, then times a scale
// and plus a shift of one value per column when the columns are given.
graph::output_port mvn_layer_norm(const graph::output_port& x, std::uint64_t columns, std::int64_t axis = -1,
                                  ops::epsilon_placement placement = ops::epsilon_placement::inside_sqrt) {
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                     std::vector<std::int64_t>{axis});
  const auto normalized = ops::make_mean_variance_norm_op(x, axes->output_port(0), true, 1e-5f, placement);
  if (columns == 0) return normalized->output_port(0);
  return add(multiply(normalized->output_port(0), constant({columns}, 44)), constant({columns}, 45));
}

// What a case builds: the model's inputs and the values its results read.
struct built {
  graph::parameter_list inputs;
  std::vector<graph::output_port> outputs;
};

// A 1x1 convolution of `channels` outputs with a constant filter.
graph::output_port pointwise(const graph::output_port& x, std::uint64_t channels, unsigned seed) {
  const std::uint64_t in = x.node()->output_static_shape(x.index()).at(1);
  return ops::make_convolution_op(x, constant({channels, in, 1, 1}, seed), {1, 1}, {0, 0}, {0, 0}, {1, 1})
      ->output_port(0);
}

// max(0, min(1, alpha x + beta)) by the hard_sigmoid operation, which has no host evaluation; in
// the reference model (spelt_out) by f32 operations, within the comparison's tolerance of it.
graph::output_port hard_sigmoid(const graph::output_port& x, float alpha, float beta) {
  const auto scalar_of = [](float v) {
    return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                  std::vector<float>{v})
        ->output_port(0);
  };
  if (spelt_out) {
    const auto line = ops::make_element_wise_add_op(
        ops::make_multiply_op(x, scalar_of(alpha))->output_port(0), scalar_of(beta));
    return ops::make_clamp_op(line->output_port(0), 0.0, 1.0)->output_port(0);
  }
  return ops::make_two_parameter_activation_op(x, scalar_of(alpha), scalar_of(beta))->output_port(0);
}

graph::output_port relu6(const graph::output_port& x) {
  return ops::make_clamp_op(x, 0.0, 6.0)->output_port(0);
}

// An inverted residual block of mobile networks over `shape`: expansion to `wide` channels, the
// depthwise convolution of a `window` x `window` window and `stride` (padded by half the window),
// the projection back, each with a bias of its own; the block's input added to a projection of
// stride 1. The biases reach from -3 to 3 (seeds' values scaled), so that the relu6s meet both
// ends; or relus (MnasNet's) or swishes (EfficientNet's) in their place.
enum class block_finish { relu6, relu, swish };

graph::output_port finished(const graph::output_port& x, block_finish finish) {
  switch (finish) {
    case block_finish::relu:
      return relu(x);
    case block_finish::swish:
      return multiply(x, sigmoid(x));
    case block_finish::relu6:
      break;
  }
  return relu6(x);
}

built inverted_residual(const core::static_shape& shape, std::uint64_t wide, std::uint64_t stride,
                        std::uint64_t window = 3, block_finish finish = block_finish::relu6) {
  auto x = input(shape);
  const std::uint64_t channels = shape.at(1);
  const auto bias = [](std::uint64_t count, unsigned seed) {
    std::vector<float> v = values({1, count, 1, 1}, seed);
    for (float& f : v) f *= 3.0f;
    return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, count, 1, 1},
                                                  v)
        ->output_port(0);
  };
  const auto expanded = finished(add(pointwise(x->output_port(0), wide, 71), bias(wide, 72)), finish);
  const auto pad = static_cast<std::int64_t>(window / 2);
  const auto depthwise = ops::make_grouped_convolution_op(
      expanded, constant({wide, 1, 1, window, window}, 73), {stride, stride}, {pad, pad}, {pad, pad}, {1, 1});
  const auto filtered = finished(add(depthwise->output_port(0), bias(wide, 74)), finish);
  const auto projected = add(pointwise(filtered, channels, 75), bias(channels, 76));
  return built{{x}, {stride == 1 ? add(projected, x->output_port(0)) : projected}};
}

struct fusion_case {
  const char* name;
  std::function<built()> build;
  std::size_t steps;  // that the plan runs: one per fused chain and per operation left apart
  // More steps that the plan may run where oneDNN's primitive for this processor declines a
  // post-operation after an activation (its AVX2 convolution adds a tensor only before one).
  std::size_t declined_steps = 0;
};

// Integer constants (i64) of the given values, as one-axis tensors.
graph::output_port integers(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

// A pad of x by `fill` (a scalar), `begin` and `end` per axis.
graph::output_port padded(const graph::output_port& x, const std::vector<std::int64_t>& begin,
                          const std::vector<std::int64_t>& end, float fill = 0.0f) {
  const auto value = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                            std::vector<float>{fill});
  return std::make_shared<ops::padding_op_later_version>(x, integers(begin), integers(end),
                                                         value->output_port(0), ops::pad_fill_mode::constant)
      ->output_port(0);
}

// A 3x3 convolution of `channels` outputs by 2 without padding of its own, as a converter writes
// one after an explicit pad.
graph::output_port unpadded_conv(const graph::output_port& x, std::uint64_t channels) {
  const std::uint64_t in = x.node()->output_static_shape(x.index()).at(1);
  return ops::make_convolution_op(x, constant({channels, in, 3, 3}, 120), {2, 2}, {0, 0}, {0, 0}, {1, 1})
      ->output_port(0);
}

graph::output_port reshape(const graph::output_port& x, const std::vector<std::int64_t>& shape) {
  return ops::make_shape_reinterpret_op(x, integers(shape), false)->output_port(0);
}

graph::output_port slice(const graph::output_port& x, std::int64_t start, std::int64_t stop,
                         std::int64_t axis, std::int64_t step = 1) {
  return ops::make_slice_op(x, integers({start}), integers({stop}), integers({step}), integers({axis}))
      ->output_port(0);
}

// The channel shuffle of ShuffleNet: the concatenation of `parts` ([N, K, H, W] each) seen as
// [N, g, K, H, W], axes 1 and 2 swapped (or the axes `order` gives), and seen as [N, g K, H, W].
graph::output_port shuffled(const std::vector<graph::output_port>& parts,
                            std::vector<std::int64_t> order = {0, 2, 1, 3, 4}) {
  const core::static_shape p = parts[0].node()->output_static_shape(parts[0].index());
  const auto g = static_cast<std::int64_t>(parts.size());
  const auto k = static_cast<std::int64_t>(p[1]);
  const auto h = static_cast<std::int64_t>(p[2]);
  const auto w = static_cast<std::int64_t>(p[3]);
  const auto n = static_cast<std::int64_t>(p[0]);
  const auto joined =
      ops::make_concatenation_op(graph::output_port_list(parts.begin(), parts.end()), 1)->output_port(0);
  const auto swapped =
      ops::make_transpose_op(reshape(joined, {n, g, k, h, w}), integers(order))->output_port(0);
  return reshape(swapped, {n, g * k, h, w});
}

const core::static_shape data_shape{1, 16, 10, 9};

const fusion_case fusion_cases[] = {
    // ---- A node and the tail after it that its fused kernel takes: a bias of one value per
    // channel first, then rectifiers, clamps and one added tensor, as far as the primitive takes
    // them (match_fused_tail).
    {"BiasAndReluFuse",
     [] {
       auto x = input(data_shape);
       return built{{x}, {relu(add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 1)))}};
     },
     1},
    {"BiasAndClampFuse",
     [] {
       // relu6 after a convolution, as mobile networks write it.
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 24));
       return built{{x}, {ops::make_clamp_op(biased, 0.0, 0.5)->output_port(0)}};
     },
     1},
    {"BiasOnTheLeftOfTheAddFuses",
     [] {
       auto x = input(data_shape);
       return built{{x}, {relu(add(constant({1, 32, 1, 1}, 2), conv(x->output_port(0), 32)))}};
     },
     1},
    {"BiasOfRankThreeFuses",
     [] {
       auto x = input(data_shape);
       return built{{x}, {add(conv(x->output_port(0), 32), constant({32, 1, 1}, 3))}};
     },
     1},
    {"OneBiasForEveryChannelFuses",
     [] {
       auto x = input(data_shape);
       return built{{x}, {relu(add(conv(x->output_port(0), 32), constant({1}, 4)))}};
     },
     1},
    {"StridedConvolutionWithBiasAndReluFuses",
     [] {
       auto x = input({1, 8, 15, 14});
       return built{{x}, {relu(add(conv(x->output_port(0), 24, 2), constant({1, 24, 1, 1}, 5)))}};
     },
     1},
    {"GroupedConvolutionWithBiasAndReluFuses",
     [] {
       auto x = input(data_shape);
       const auto filter = constant({4, 8, 4, 3, 3}, 9);
       const auto grouped =
           ops::make_grouped_convolution_op(x->output_port(0), filter, {1, 1}, {1, 1}, {1, 1}, {1, 1});
       return built{{x}, {relu(add(grouped->output_port(0), constant({1, 32, 1, 1}, 10)))}};
     },
     1},
    {"DepthwiseConvolutionAndHswishFuse",
     [] {
       auto x = input({1, 16, 10, 9});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({16, 1, 1, 3, 3}, 28), {1, 1}, {1, 1}, {1, 1}, {1, 1});
       return built{
           {x}, {std::make_shared<ops::gated_clamped_ramp_op>(depthwise->output_port(0))->output_port(0)}};
     },
     1},
    {"BatchNormalisationAndReluFuse",
     [] {
       // A dense block's normalisation of its concatenated channels, then its relu.
       auto x = input({2, 24, 7, 9});
       return built{{x}, {relu(normalise(x->output_port(0), false, 1e-5, 29))}};
     },
     1},
    {"FirstVersionBatchNormalisationOfOddChannelsAndClampFuse",
     [] {
       auto x = input({3, 5, 11});
       return built{
           {x},
           {ops::make_clamp_op(normalise(x->output_port(0), true, 1e-3, 33), -0.5, 0.5)->output_port(0)}};
     },
     1},
    {"ResidualBlockFusesIntoTwoSteps",
     [] {
       auto x = input(data_shape);
       const auto first = relu(add(conv(x->output_port(0), 16), constant({1, 16, 1, 1}, 6)));
       const auto second = add(conv(first, 16), constant({1, 16, 1, 1}, 7));
       return built{{x}, {relu(add(second, x->output_port(0)))}};
     },
     2},
    {"TwoBranchesMeetingInOneAddFuseTheAddOnce",
     [] {
       // A residual block with a projection: both branches end in a biased convolution whose one
       // reader is the residual add, so either chain could take the add and the relu. One takes
       // them; the other stops at its bias, and its value is made before the add reads it.
       auto x = input(data_shape);
       const auto main = relu(add(conv(x->output_port(0), 16), constant({1, 16, 1, 1}, 21)));
       const auto second = add(conv(main, 16), constant({1, 16, 1, 1}, 22));
       const auto projection = add(conv(x->output_port(0), 16), constant({1, 16, 1, 1}, 23));
       return built{{x}, {relu(add(second, projection))}};
     },
     3, 1},
    {"AddedTensorOnTheLeftFuses",
     [] {
       auto x = input(data_shape);
       return built{
           {x}, {relu(add(x->output_port(0), add(conv(x->output_port(0), 16), constant({1, 16, 1, 1}, 8))))}};
     },
     1},
    {"ReluBeforeTheAddedTensorFusesAsFarAsThePrimitiveTakes",
     [] {
       auto x = input(data_shape);
       auto y = input({1, 32, 10, 9});
       return built{{x, y}, {add(relu(conv(x->output_port(0), 32)), y->output_port(0))}};
     },
     1, 1},
    {"ChainThePrimitiveTakesOnlyInPartFusesItsFirstPart",
     [] {
       // Bias, relu, an added tensor and another relu: the chain is cut where the primitive
       // stops taking it, after the added tensor or after the first relu. Of 8 input channels,
       // which the direct kernel (that takes the whole chain) does not take.
       auto x = input({1, 8, 10, 9});
       auto y = input(data_shape);
       const auto first = relu(add(conv(x->output_port(0), 16), constant({1, 16, 1, 1}, 15)));
       return built{{x, y}, {relu(add(first, y->output_port(0)))}};
     },
     2, 1},
    {"ClampWhoseEndsAreNoFloatsStaysApart",
     [] {
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 25));
       return built{{x}, {ops::make_clamp_op(biased, -0.1, 0.3)->output_port(0)}};
     },
     2},
    {"BiasAfterTheReluStaysApart",
     [] {
       auto x = input(data_shape);
       return built{{x}, {add(relu(conv(x->output_port(0), 32)), constant({1, 32, 1, 1}, 11))}};
     },
     2},
    {"SecondAddedTensorStaysApart",
     [] {
       auto x = input(data_shape);
       auto y = input({1, 32, 10, 9});
       auto z = input({1, 32, 10, 9});
       return built{{x, y, z}, {add(add(conv(x->output_port(0), 32), y->output_port(0)), z->output_port(0))}};
     },
     2},
    {"ConstantOfEveryPositionIsNoBias",
     [] {
       auto x = input(data_shape);
       return built{{x}, {add(conv(x->output_port(0), 32), constant({1, 32, 10, 9}, 12))}};
     },
     2},
    {"BroadcastTensorStaysApart",
     [] {
       auto x = input(data_shape);
       auto y = input({1, 1, 10, 9});
       return built{{x, y}, {add(conv(x->output_port(0), 32), y->output_port(0))}};
     },
     2},
    {"IntermediateThatIsAlsoAnOutputEndsTheChain",
     [] {
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 13));
       return built{{x}, {relu(biased), biased}};
     },
     2},
    {"ConvolutionReadTwiceStaysApart",
     [] {
       auto x = input(data_shape);
       const auto c = conv(x->output_port(0), 32);
       return built{{x}, {relu(c), add(c, constant({1, 32, 1, 1}, 14))}};
     },
     3},
    {"ConvolutionThatIsAnOutputStaysApart",
     [] {
       auto x = input(data_shape);
       const auto c = conv(x->output_port(0), 32);
       return built{{x}, {c, relu(c)}};
     },
     2},

    // ---- The same tails after a matrix product, whose channels are its columns.
    // One row times a constant matrix (a classifier), with columns that fill no whole block of
    // eight and rows that fill no whole step of four.
    {"RowTimesConstantMatrixWithBias",
     [] {
       auto x = input({1, 37});
       const auto product =
           ops::make_matrix_multiply_op(relu(x->output_port(0)), constant({37, 21}, 70), false, false);
       return built{{x}, {add(product->output_port(0), constant({21}, 71))}};
     },
     2},
    // A classifier's hidden layers: a relu or a clamp after the bias bounds the row's sums.
    {"RowTimesConstantMatrixWithBiasAndReluFuse",
     [] {
       auto x = input({1, 37});
       const auto product =
           ops::make_matrix_multiply_op(x->output_port(0), constant({37, 21}, 75), false, false);
       return built{{x}, {relu(add(product->output_port(0), constant({21}, 76)))}};
     },
     1},
    {"RowTimesConstantMatrixWithBiasAndClampFuse",
     [] {
       auto x = input({1, 37});
       const auto product =
           ops::make_matrix_multiply_op(x->output_port(0), constant({37, 21}, 77), false, false);
       return built{{x},
                    {ops::make_clamp_op(add(product->output_port(0), constant({21}, 78)), -0.5, 0.75)
                         ->output_port(0)}};
     },
     1},
    // MobileNet v3's first classifier layer: a hard swish after the bias, as x * hsigmoid(x).
    {"RowTimesConstantMatrixWithBiasAndHardSwishFuse",
     [] {
       auto x = input({1, 37});
       const auto biased =
           add(ops::make_matrix_multiply_op(x->output_port(0), constant({37, 21}, 89), false, false)
                   ->output_port(0),
               constant({21}, 90));
       return built{{x}, {multiply(std::make_shared<ops::clamped_ramp_op>(biased)->output_port(0), biased)}};
     },
     1},
    // The same layer as a converter writes ONNX's HardSigmoid: x * hard_sigmoid(x, 1/6, 1/2).
    {"RowTimesConstantMatrixWithBiasAndHardSigmoidGateFuse",
     [] {
       auto x = input({1, 37});
       const auto biased =
           add(ops::make_matrix_multiply_op(x->output_port(0), constant({37, 21}, 94), false, false)
                   ->output_port(0),
               constant({21}, 95));
       return built{{x}, {multiply(biased, hard_sigmoid(biased, 1.0f / 6.0f, 0.5f))}};
     },
     1},
    // Rows times a constant matrix (a transformer's token rows) with a bias, an added tensor and
    // relu: one pointwise convolution.
    {"RowsTimesConstantMatrixWithBiasAddedTensorAndRelu",
     [] {
       auto x = input({48, 37});
       auto y = input({48, 21});
       const auto product =
           ops::make_matrix_multiply_op(x->output_port(0), constant({37, 21}, 73), false, false);
       return built{{x, y}, {relu(add(add(product->output_port(0), constant({21}, 74)), y->output_port(0)))}};
     },
     1},
    {"RowTimesTransposedConstantMatrix",
     [] {
       auto x = input({1, 1, 64});
       return built{{x},
                    {ops::make_matrix_multiply_op(x->output_port(0), constant({5, 64}, 72), false, true)
                         ->output_port(0)}};
     },
     1},
    {"MatrixProductWithBiasAndReluFuses",
     [] {
       auto x = input({4, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 16));
       return built{{x}, {relu(add(product->output_port(0), constant({1, 16}, 17)))}};
     },
     1},
    {"MatrixProductWithABiasVectorAndAnAddedTensorFuses",
     [] {
       auto x = input({4, 24});
       auto y = input({4, 16});
       const auto product =
           ops::make_matrix_multiply_op(x->output_port(0), constant({16, 24}, 18), false, true);
       return built{{x, y}, {add(add(product->output_port(0), constant({16}, 19)), y->output_port(0))}};
     },
     1},
    {"TokenRowsProductWithBiasAndResidualFuses",
     [] {
       auto x = input({1, 6, 24});
       auto y = input({1, 6, 16});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 32));
       return built{{x, y}, {add(add(product->output_port(0), constant({16}, 33)), y->output_port(0))}};
     },
     1},
    {"StackedRowsProductWithReluFuses",
     [] {
       auto x = input({2, 4, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 20));
       return built{{x}, {relu(product->output_port(0))}};
     },
     1},
    {"BatchedMatrixProductStaysApart",
     [] {
       auto x = input({2, 4, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({2, 24, 16}, 20));
       return built{{x}, {relu(product->output_port(0))}};
     },
     2},

    // ---- Swish and hard swish in a tail: the value read by its sigmoid (or hsigmoid) and by their product
    // alone (swish_after).
    {"BiasAndSwishFuse",
     [] {
       // x * sigmoid(x) after a convolution, as exported networks write swish.
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 26));
       return built{{x}, {multiply(biased, sigmoid(biased))}};
     },
     1},
    {"SwishWithTheSigmoidFirstFusesAndReluAfterIt",
     [] {
       auto x = input(data_shape);
       const auto c = conv(x->output_port(0), 32);
       return built{{x}, {relu(multiply(sigmoid(c), c))}};
     },
     1},
    {"DepthwiseConvolutionAndSwishFuseOverPaddedChannels",
     [] {
       // 20 channels (the blocked layout pads them to 24), 63 pixels, a 5x5 window, and biases from
       // -100 to 90 so that the swish meets both ends of its range.
       auto x = input({1, 20, 7, 9});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({20, 1, 1, 5, 5}, 29), {1, 1}, {2, 2}, {2, 2}, {1, 1});
       std::vector<float> shifts(20);
       for (std::size_t c = 0; c < shifts.size(); ++c) shifts[c] = -100.0f + 10.0f * static_cast<float>(c);
       const auto biased =
           add(depthwise->output_port(0), std::make_shared<graph::constant_node>(
                                              core::element_type_f32, core::static_shape{1, 20, 1, 1}, shifts)
                                              ->output_port(0));
       return built{{x}, {multiply(biased, sigmoid(biased))}};
     },
     1},
    // MaxViT's depthwise steps with their GELU: a 3x3 window of stride 2 over rows of 21 between two
    // convolutions (the blocked layout in and out) and a 5x5 one over rows of 9.
    {"DepthwiseThreeByThreeOfStrideTwoAndGeluFuse",
     [] {
       auto x = input({1, 16, 10, 21});
       const auto depthwise = ops::make_grouped_convolution_op(
           conv(x->output_port(0), 16), constant({16, 1, 1, 3, 3}, 102), {2, 2}, {1, 1}, {1, 1}, {1, 1});
       const auto finished = gelu(add(depthwise->output_port(0), constant({1, 16, 1, 1}, 103)));
       return built{{x}, {pointwise(finished, 16, 107)}};
     },
     3},
    {"DepthwiseFiveByFiveAndGeluFuse",
     [] {
       auto x = input({1, 24, 8, 9});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({24, 1, 1, 5, 5}, 104), {1, 1}, {2, 2}, {2, 2}, {1, 1});
       return built{{x}, {gelu(add(depthwise->output_port(0), constant({1, 24, 1, 1}, 105)))}};
     },
     1},
    // MobileNet v3's depthwise steps as a converter writes them, the gate of any alpha and beta: a
    // 5x5 window over rows of 7 and a 3x3 one over rows of 13 (the rows' last pixels in one set of
    // pairs, the last of one pixel).
    {"DepthwiseFiveByFiveAndHardSigmoidGateFuse",
     [] {
       auto x = input({1, 24, 7, 7});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({24, 1, 1, 5, 5}, 96), {1, 1}, {2, 2}, {2, 2}, {1, 1});
       const auto biased = add(depthwise->output_port(0), constant({1, 24, 1, 1}, 97));
       return built{{x}, {multiply(biased, hard_sigmoid(biased, 0.2f, 0.5f))}};
     },
     1},
    {"DepthwiseThreeByThreeAndHardSigmoidGateFirstFuse",
     [] {
       auto x = input({1, 16, 6, 13});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({16, 1, 1, 3, 3}, 98), {1, 1}, {1, 1}, {1, 1}, {1, 1});
       const auto biased = add(depthwise->output_port(0), constant({1, 16, 1, 1}, 99));
       return built{{x}, {multiply(hard_sigmoid(biased, 1.0f / 6.0f, 0.5f), biased)}};
     },
     1},
    {"DepthwiseConvolutionBiasAndRelu6FuseOverPaddedChannels",
     [] {
       // relu6 after a depthwise convolution, as mobile networks write it: 20 channels (padded to
       // 24), biases from -6 to 13 so that values meet both ends of the range, and between them.
       auto x = input({1, 20, 9, 8});
       const auto depthwise = ops::make_grouped_convolution_op(
           x->output_port(0), constant({20, 1, 1, 3, 3}, 31), {2, 2}, {1, 1}, {1, 1}, {1, 1});
       std::vector<float> shifts(20);
       for (std::size_t c = 0; c < shifts.size(); ++c) shifts[c] = -6.0f + static_cast<float>(c);
       const auto biased =
           add(depthwise->output_port(0), std::make_shared<graph::constant_node>(
                                              core::element_type_f32, core::static_shape{1, 20, 1, 1}, shifts)
                                              ->output_port(0));
       return built{{x}, {ops::make_clamp_op(biased, 0.0, 6.0)->output_port(0)}};
     },
     1},
    // MobileNet v2's inverted residual block: a 1x1 expansion with its bias and relu6, the
    // depthwise 3x3 with its own, the 1x1 projection with its bias and the block's input added;
    // and one of stride 2 without the sum. Two steps each: the expansion and the depthwise
    // convolution one (expanded_depthwise_matcher.cpp), the projection and its tail the other.
    {"InvertedResidualBlockRunsItsExpansionAndDepthwiseAsOneStep",
     [] {
       return inverted_residual({1, 24, 14, 13}, 96, 1);
     },
     2},
    {"InvertedResidualBlockOfStrideTwoRunsItsExpansionAndDepthwiseAsOneStep",
     [] {
       return inverted_residual({1, 16, 15, 12}, 48, 2);
     },
     2},
    // MnasNet's blocks: a 5x5 depthwise convolution and relus, of strides 1 and 2, wide channels
    // of a last block of 8 (72); a 7x7 one.
    {"InvertedResidualBlockOfFiveByFiveAndRelusRunsItsExpansionAndDepthwiseAsOneStep",
     [] {
       return inverted_residual({1, 40, 14, 13}, 120, 1, 5, block_finish::relu);
     },
     2},
    {"InvertedResidualBlockOfFiveByFiveOfStrideTwoRunsItsExpansionAndDepthwiseAsOneStep",
     [] {
       return inverted_residual({1, 24, 16, 15}, 72, 2, 5, block_finish::relu);
     },
     2},
    {"InvertedResidualBlockOfSevenBySevenRunsItsExpansionAndDepthwiseAsOneStep",
     [] {
       return inverted_residual({1, 16, 9, 11}, 32, 1, 7);
     },
     2},
    // EfficientNet's swishes after both convolutions: each convolution runs with its own tail.
    {"InvertedResidualBlockOfSwishesRunsItsConvolutionsApart",
     [] {
       return inverted_residual({1, 16, 12, 10}, 48, 2, 5, block_finish::swish);
     },
     3},
    // Near misses of the fused expansion and depthwise step, each convolution then fused with its
    // own tail: the wide value also a model output; wide channels that are not whole blocks of 8.
    {"ExpansionReadTwiceRunsApartFromItsDepthwise",
     [] {
       auto x = input({1, 16, 9, 10});
       const auto expanded = relu6(add(pointwise(x->output_port(0), 32, 81), constant({1, 32, 1, 1}, 82)));
       const auto depthwise = ops::make_grouped_convolution_op(expanded, constant({32, 1, 1, 3, 3}, 83),
                                                               {1, 1}, {1, 1}, {1, 1}, {1, 1});
       return built{{x}, {relu6(depthwise->output_port(0)), expanded}};
     },
     2},
    {"ExpansionOfTwentyChannelsRunsApartFromItsDepthwise",
     [] {
       auto x = input({1, 16, 9, 10});
       const auto expanded = relu6(add(pointwise(x->output_port(0), 20, 84), constant({1, 20, 1, 1}, 85)));
       const auto depthwise = ops::make_grouped_convolution_op(expanded, constant({20, 1, 1, 3, 3}, 86),
                                                               {2, 2}, {1, 1}, {1, 1}, {1, 1});
       return built{{x}, {relu6(depthwise->output_port(0))}};
     },
     2},
    {"BiasAndHardSwishFuse",
     [] {
       // x * hsigmoid(x), as networks exported at opsets before hard swish write it.
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 27));
       return built{{x}, {multiply(std::make_shared<ops::clamped_ramp_op>(biased)->output_port(0), biased)}};
     },
     1},
    // x * hard_sigmoid(x, alpha, beta), as converters write ONNX's hard swish: after a 3x3
    // convolution and its bias (the primitive's or Winograd's), with the gate first, and after a
    // 1x1 convolution of a small image with PyTorch's constants.
    {"BiasAndHardSigmoidGateFuse",
     [] {
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 28));
       return built{{x}, {multiply(biased, hard_sigmoid(biased, 0.2f, 0.5f))}};
     },
     1},
    {"HardSigmoidGateFirstFusesAfterAStridedConvolution",
     [] {
       auto x = input({1, 16, 21, 19});
       const auto c = conv(x->output_port(0), 24, 2);
       return built{{x}, {multiply(hard_sigmoid(c, -0.3f, 0.25f), c)}};
     },
     1},
    {"PointwiseConvolutionAndHardSigmoidGateFuse",
     [] {
       auto x = input({1, 32, 7, 7});
       const auto biased = add(pointwise(x->output_port(0), 64, 87), constant({1, 64, 1, 1}, 88));
       return built{{x}, {multiply(biased, hard_sigmoid(biased, 1.0f / 6.0f, 0.5f))}};
     },
     1},
    // tanh after a 3x3 convolution and its bias (the primitive's or Winograd's), after a strided one,
    // and after a 1x1 convolution of a small image; a relu after the tanh ends the primitive's tail
    // at the bias, where the own kernels take all.
    {"BiasAndTanhFuse",
     [] {
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 91));
       return built{{x}, {ops::make_hyperbolic_tangent_op(biased)->output_port(0)}};
     },
     1},
    {"TanhFusesAfterAStridedConvolution",
     [] {
       auto x = input({1, 16, 21, 19});
       return built{{x}, {ops::make_hyperbolic_tangent_op(conv(x->output_port(0), 24, 2))->output_port(0)}};
     },
     1},
    {"PointwiseConvolutionAndTanhFuse",
     [] {
       auto x = input({1, 32, 7, 7});
       const auto biased = add(pointwise(x->output_port(0), 64, 92), constant({1, 64, 1, 1}, 93));
       return built{{x}, {ops::make_hyperbolic_tangent_op(biased)->output_port(0)}};
     },
     1},
    {"ReluAfterTanh",
     [] {
       auto x = input(data_shape);
       const auto biased = add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 94));
       return built{{x}, {relu(ops::make_hyperbolic_tangent_op(biased)->output_port(0))}};
     },
     1, 2},
    // A squeeze-and-excitation block's 1x1 convolutions of one pixel, each with its bias: a swish
    // after the first, a relu after the second; on one thread and on several.
    {"OnePixelConvolutionsWithBiasAndSwishOrRelu",
     [] {
       auto x = input({1, 40, 1, 1});
       const auto squeeze = add(ops::make_convolution_op(x->output_port(0), constant({12, 40, 1, 1}, 79),
                                                         {1, 1}, {0, 0}, {0, 0}, {1, 1})
                                    ->output_port(0),
                                constant({1, 12, 1, 1}, 80));
       const auto swished = multiply(squeeze, sigmoid(squeeze));
       const auto excite =
           ops::make_convolution_op(swished, constant({40, 12, 1, 1}, 81), {1, 1}, {0, 0}, {0, 0}, {1, 1});
       return built{{x}, {relu(add(excite->output_port(0), constant({1, 40, 1, 1}, 82)))}};
     },
     2},
    {"SwishOfAValueThatAThirdOperationReadsStaysApart",
     [] {
       // The convolution's value is read by the sigmoid, the product and the sum: no tail may take
       // the product, or the sum would read a value that no step makes.
       auto x = input(data_shape);
       const auto c = conv(x->output_port(0), 32);
       return built{{x}, {add(multiply(c, sigmoid(c)), c)}};
     },
     4},
    {"SigmoidReadTwiceIsNoSwish",
     [] {
       auto x = input(data_shape);
       const auto c = conv(x->output_port(0), 32);
       const auto s = sigmoid(c);
       return built{{x}, {multiply(c, s), s}};
     },
     3},

    // ---- GELU in its five operations, in a tail (gelu_after) and on its own (match_gelu).
    {"TokenRowsProductWithBiasAndGeluFuses",
     [] {
       // A transformer's first feed-forward product: a stack of token rows times one matrix, its
       // bias over the last axis, then GELU in its exported form.
       auto x = input({1, 6, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 30));
       return built{{x}, {gelu(add(product->output_port(0), constant({16}, 31)))}};
     },
     1},
    {"ManyTokenRowsProductWithBiasGeluAndResidualFuses",
     [] {
       // 40 rows: on several threads the 1x1 convolution kernel computes the product and its tail.
       auto x = input({1, 40, 24});
       auto y = input({1, 40, 16});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 36));
       return built{{x, y}, {add(gelu(add(product->output_port(0), constant({16}, 37))), y->output_port(0))}};
     },
     1},
    {"GeluWithTheHalfTakenFirstFuses",
     [] {
       auto x = input({4, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 34));
       return built{{x}, {gelu(product->output_port(0), true)}};
     },
     1},
    {"GeluOfAnInputRunsAsOneStep",
     [] {
       auto x = input({3, 7, 20});
       return built{{x}, {gelu(x->output_port(0))}};
     },
     1},
    {"GeluScaledByAProductRunsAsOneStep",
     [] {
       // x * (1 / sqrt 2) in place of x / sqrt 2, x read as the product's first input.
       auto x = input({3, 20});
       const auto one_plus_erf =
           add(ops::make_error_function_op(multiply(x->output_port(0), scalar(0.70710677f)))->output_port(0),
               scalar(1.0f));
       return built{{x}, {multiply(multiply(x->output_port(0), one_plus_erf), scalar(0.5f))}};
     },
     1},
    {"GeluWhoseErfIsAlsoAnOutputStaysApart",
     [] {
       auto x = input({3, 20});
       const auto erf =
           ops::make_error_function_op(divide(x->output_port(0), scalar(1.4142135f)))->output_port(0);
       return built{{x}, {multiply(multiply(x->output_port(0), add(erf, scalar(1.0f))), scalar(0.5f)), erf}};
     },
     5},
    {"ProductByAnotherScaleIsNoGelu",
     [] {
       auto x = input({3, 20});
       const auto one_plus_erf =
           add(ops::make_error_function_op(divide(x->output_port(0), scalar(2.0f)))->output_port(0),
               scalar(1.0f));
       return built{{x}, {multiply(multiply(x->output_port(0), one_plus_erf), scalar(0.5f))}};
     },
     5},
    {"ProductAndAQuarterForTheHalfIsNoGelu",
     [] {
       // x Phi(x) / 2 after a matrix product: neither the product's tail nor a GELU of its own.
       auto x = input({4, 24});
       const auto v = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 38))->output_port(0);
       const auto one_plus_erf =
           add(ops::make_error_function_op(divide(v, scalar(1.4142135f)))->output_port(0), scalar(1.0f));
       return built{{x}, {multiply(multiply(v, one_plus_erf), scalar(0.25f))}};
     },
     6},
    {"GeluWhoseScaleReadsTheValueSecondStaysApart",
     [] {
       // (1 / sqrt 2) * x: the GELU step reads its first operation's input 0, here the constant.
       auto x = input({3, 20});
       const auto one_plus_erf =
           add(ops::make_error_function_op(multiply(scalar(0.70710677f), x->output_port(0)))->output_port(0),
               scalar(1.0f));
       return built{{x}, {multiply(multiply(x->output_port(0), one_plus_erf), scalar(0.5f))}};
     },
     5},

    // ---- A parametric rectifier of one slope (a leaky rectifier, as a converter writes LeakyRelu).
    {"ConvolutionBiasAndLeakyReluFuse",
     [] {
       auto x = input(data_shape);
       return built{{x}, {leaky(add(conv(x->output_port(0), 32), constant({1, 32, 1, 1}, 41)), 0.1f)}};
     },
     1},
    {"TokenRowsProductAndLeakyReluFuse",
     [] {
       auto x = input({1, 40, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 42));
       return built{{x}, {leaky(product->output_port(0), 0.2f)}};
     },
     1},
    {"LeakyReluOfSlopeZeroIsARectifier",
     [] {
       auto x = input(data_shape);
       return built{{x}, {leaky(conv(x->output_port(0), 32), 0.0f)}};
     },
     1},
    {"ParametricRectifierOfASlopeEachChannelStaysApart",
     [] {
       auto x = input(data_shape);
       return built{{x},
                    {ops::make_prelu_op(conv(x->output_port(0), 32), constant({32}, 43))->output_port(0)}};
     },
     2},

    // ---- GELU in tanh's form, in a tail and on its own.
    {"TanhGeluOfAnInputRunsAsOneStep",
     [] {
       auto x = input({3, 7, 20});
       return built{{x}, {gelu_tanh(x->output_port(0), false, true)}};
     },
     1},
    {"TanhGeluOfProductCubesRunsAsOneStep",
     [] {
       auto x = input({3, 20});
       return built{{x}, {gelu_tanh(x->output_port(0), true, false)}};
     },
     1},
    {"TokenRowsProductWithBiasAndTanhGeluFuses",
     [] {
       // 40 rows: on several threads the 1x1 convolution kernel computes the product and its tail.
       auto x = input({1, 40, 24});
       const auto product = ops::make_matrix_multiply_op(x->output_port(0), constant({24, 16}, 39));
       return built{{x}, {gelu_tanh(add(product->output_port(0), constant({16}, 40)), false, true)}};
     },
     1},
    {"ConvolutionAndTanhGeluFuses",
     [] {
       auto x = input(data_shape);
       return built{{x}, {gelu_tanh(conv(x->output_port(0), 32), true, true)}};
     },
     1, 1},
    {"TanhGeluOfAnotherCoefficientIsNoGelu",
     [] {
       auto x = input({3, 20});
       return built{{x}, {gelu_tanh(x->output_port(0), false, true, 0.05f)}};
     },
     8},

    // ---- Layer normalization over the last axis as exported networks spell it (match_row_normalization).
    {"RowNormalizationWithScaleAndShiftRunsAsOneStep",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {layer_norm(x->output_port(0), 24)}};
     },
     1},
    {"RowNormalizationWithShiftButNoScaleRunsAsOneStep",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {add(layer_norm(x->output_port(0), 0), constant({24}, 42))}};
     },
     1},
    {"RowNormalizationWithoutScaleRunsAsOneStep",
     [] {
       auto x = input({6, 32});
       return built{{x}, {layer_norm(x->output_port(0), 0)}};
     },
     1},
    // Rows of 77: two runs of four vectors, one of a vector and five values alone.
    {"RowNormalizationOfRowsPastWholeVectorsRunsAsOneStep",
     [] {
       auto x = input({2, 3, 77});
       return built{{x}, {layer_norm(x->output_port(0), 77)}};
     },
     1},
    // ---- Explicit pads by zeros before convolutions become the convolutions' padding.
    {"PadBeforeAStridedConvolutionFoldsIntoIt",
     [] {
       auto x = input({1, 16, 15, 17});
       return built{{x}, {relu(unpadded_conv(padded(x->output_port(0), {0, 0, 0, 0}, {0, 0, 1, 1}), 24))}};
     },
     1},
    {"PadBeforeADepthwiseConvolutionAndAnotherFoldsIntoBoth",
     [] {
       auto x = input({1, 16, 14, 14});
       const auto p = padded(x->output_port(0), {0, 0, 1, 2}, {0, 0, 2, 1});
       const auto depthwise = ops::make_grouped_convolution_op(p, constant({16, 1, 1, 3, 3}, 121), {2, 2},
                                                               {0, 0}, {0, 0}, {1, 1});
       return built{{x}, {relu(depthwise->output_port(0)), relu(unpadded_conv(p, 8))}};
     },
     2},
    {"PadOfAnotherValueStaysApart",
     [] {
       auto x = input({1, 16, 15, 17});
       return built{{x}, {unpadded_conv(padded(x->output_port(0), {0, 0, 1, 1}, {0, 0, 1, 1}, 0.5f), 24)}};
     },
     2},
    {"PadOfTheChannelsStaysApart",
     [] {
       auto x = input({1, 16, 15, 17});
       return built{{x}, {unpadded_conv(padded(x->output_port(0), {0, 0, 1, 1}, {0, 8, 1, 1}), 24)}};
     },
     2},
    {"PadReadBeyondItsConvolutionStaysApart",
     [] {
       auto x = input({1, 16, 15, 17});
       const auto p = padded(x->output_port(0), {0, 0, 1, 1}, {0, 0, 1, 1});
       return built{{x}, {unpadded_conv(p, 24), relu(p)}};
     },
     3},
    // ---- A transpose of the last two axes of a product's second operand becomes its flag.
    {"TransposeOfTheKeysFoldsIntoTheirProduct",
     [] {
       auto q = input({2, 3, 9, 8});
       auto k = input({2, 3, 9, 8});
       const auto keys = ops::make_transpose_op(k->output_port(0), integers({0, 1, 3, 2}));
       const auto scores = ops::make_matrix_multiply_op(q->output_port(0), keys->output_port(0));
       return built{{q, k}, {relu(scores->output_port(0))}};
     },
     2},
    {"TransposeOfAnOperandTakenTransposedFoldsIntoItsProduct",
     [] {
       auto a = input({5, 16});
       auto b = input({16, 7});
       const auto turned = ops::make_transpose_op(b->output_port(0), integers({1, 0}));
       const auto product =
           ops::make_matrix_multiply_op(a->output_port(0), turned->output_port(0), false, true);
       return built{{a, b}, {relu(product->output_port(0))}};
     },
     1},
    {"TransposeOfOtherAxesStaysApartFromTheProduct",
     [] {
       auto q = input({3, 2, 9, 8});
       auto k = input({2, 3, 8, 9});
       const auto keys = ops::make_transpose_op(k->output_port(0), integers({1, 0, 2, 3}));
       const auto scores = ops::make_matrix_multiply_op(q->output_port(0), keys->output_port(0));
       return built{{q, k}, {relu(scores->output_port(0))}};
     },
     3},
    // ---- The same as a mean-variance normalization over the last axis (match_mvn_rows).
    {"MeanVarianceRowsWithScaleAndShiftRunAsOneStep",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {mvn_layer_norm(x->output_port(0), 24)}};
     },
     1},
    {"MeanVarianceRowsOfAPositiveAxisWithAShiftRunAsOneStep",
     [] {
       auto x = input({6, 32});
       return built{{x}, {add(mvn_layer_norm(x->output_port(0), 0, 1), constant({32}, 46))}};
     },
     1},
    {"MeanVarianceRowsWithTheEpsilonOutsideTheRootStayApart",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {mvn_layer_norm(x->output_port(0), 24, -1, ops::epsilon_placement::outside_sqrt)}};
     },
     3},
    {"MeanVarianceOverAnotherAxisStaysApart",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {add(mvn_layer_norm(x->output_port(0), 0, 1), constant({1, 5, 1}, 47))}};
     },
     2},
    // ---- RMS normalization over the last axis (match_rms_normalization).
    {"RmsNormalizationWithReciprocalAndWeightRunsAsOneStep",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {rms_norm(x->output_port(0), 24, true)}};
     },
     1},
    {"RmsNormalizationAsAQuotientRunsAsOneStep",
     [] {
       auto x = input({6, 32});
       return built{{x}, {rms_norm(x->output_port(0), 0, false)}};
     },
     1},
    {"RmsNormalizationOfAResidualStreamLeavesItsSum",
     [] {
       // A decoder's stream is read by its normalisation and by the sum after the block.
       auto x = input({1, 5, 24});
       return built{{x}, {add(x->output_port(0), rms_norm(x->output_port(0), 24, true))}};
     },
     2},
    {"RmsNormalizationOverAnotherAxisStaysApart",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {rms_norm(x->output_port(0), 0, false, 1)}};
     },
     5},
    {"NormalizationOverAnotherAxisStaysApart",
     [] {
       auto x = input({1, 5, 24});
       return built{{x}, {layer_norm(x->output_port(0), 0, 1)}};
     },
     7},
    {"NormalizationWhoseVarianceIsAlsoAnOutputStaysApart",
     [] {
       auto x = input({6, 32});
       const auto difference =
           ops::make_subtraction_op(x->output_port(0), last_axis_mean(x->output_port(0)))->output_port(0);
       const auto variance = last_axis_mean(ops::make_power_op(difference, scalar(2.0f))->output_port(0));
       const auto root = ops::make_square_root_op(add(variance, scalar(1e-5f)))->output_port(0);
       return built{{x}, {divide(difference, root), variance}};
     },
     7},

    // ---- Instance normalisation and its per-channel scale, shift and rectifier
    // (match_instance_normalization).
    {"InstanceNormalisationWithScaleShiftAndReluRunsAsOneStep",
     [] {
       auto x = input({2, 6, 5, 4});
       const auto scaled = multiply(instance_normalise(x->output_port(0)), constant({1, 6, 1, 1}, 43));
       return built{{x}, {relu(add(scaled, constant({6, 1, 1}, 44)))}};
     },
     1},
    {"InstanceNormalisationScaledByAnotherInputStaysApart",
     [] {
       // The scale is no constant of one value per channel.
       auto x = input({2, 6, 5, 4});
       auto y = input({1, 6, 1, 1});
       return built{{x, y}, {multiply(instance_normalise(x->output_port(0)), y->output_port(0))}};
     },
     2},

    // ---- The channel shuffle of a concatenation (match_channel_shuffle).
    {"ChannelShuffleOfAConcatenationIsOneStep",
     [] {
       auto a = input({1, 6, 5, 4});
       auto b = input({1, 6, 5, 4});
       return built{{a, b}, {relu(shuffled({relu(a->output_port(0)), relu(b->output_port(0))}))}};
     },
     4},  // the two relus before, the shuffle, the relu after
    {"ChannelShuffleOfConvolutionsReadsTheirBlockedLayout",
     [] {
       // Sixteen channels: whole groups of eight; five by five positions: one left after the fours.
       auto x = input({1, 8, 5, 5});
       return built{{x}, {relu(shuffled({conv(x->output_port(0), 16), conv(relu(x->output_port(0)), 16)}))}};
     },
     5},
    {"ChannelShuffleOfConvolutionsWithPaddedChannelGroups",
     [] {
       // Twelve channels of each: the last group of eight holds four.
       auto x = input({2, 8, 4, 6});
       return built{{x}, {shuffled({conv(x->output_port(0), 12), conv(relu(x->output_port(0)), 12)})}};
     },
     4},
    {"ChannelShuffleOfThreeInputsAndTwoBatchItems",
     [] {
       auto a = input({2, 4, 3, 3});
       auto b = input({2, 4, 3, 3});
       auto c = input({2, 4, 3, 3});
       return built{{a, b, c}, {shuffled({a->output_port(0), b->output_port(0), c->output_port(0)})}};
     },
     1},
    {"TransposeOfOtherAxesIsNoShuffle",
     [] {
       auto a = input({1, 6, 5, 4});
       auto b = input({1, 6, 5, 4});
       return built{{a, b}, {shuffled({a->output_port(0), b->output_port(0)}, {0, 1, 2, 4, 3})}};
     },
     3},  // concatenation, transpose and the last reshape, whose value is the model's output

    // ---- Slices of one contiguous run of their input's bytes share them: no step.
    {"SliceOfWholeChannelsCopiesNothing",
     [] {
       // Both halves of the channels, as ShuffleNet splits them, and a negative start.
       auto x = input({1, 8, 5, 3});
       const auto r = relu(x->output_port(0));
       return built{{x}, {relu(slice(r, 0, 4, 1)), relu(slice(r, 4, 8, 1)), relu(slice(r, -3, 100, -3))}};
     },
     4},
    {"SliceOfRowsWithinEachChannelCopiesNothingForOneChannel",
     [] {
       auto x = input({1, 1, 6, 4});
       return built{{x}, {relu(slice(relu(x->output_port(0)), 2, 5, 2))}};
     },
     2},
    {"SlicesThatAreNoContiguousRunCopy",
     [] {
       auto x = input({2, 8, 5, 3});
       const auto r = relu(x->output_port(0));
       return built{{x},
                    {relu(slice(r, 4, 8, 1)),       // channels of two batch items
                     relu(slice(r, 1, 3, 3)),       // columns within rows
                     relu(slice(r, 0, 8, 1, 2))}};  // every other channel
     },
     7},
};

std::shared_ptr<graph::model> model_of(const built& b) {
  graph::result_list results;
  for (const graph::output_port& out : b.outputs) results.push_back(graph::make_result_node(out));
  return graph::model::construct_results_parameters(results, b.inputs, "fusion_case");
}

// Whether every element is within the compute table's tolerance of the reference.
void expect_close(const core::tensor_handle& ours, const core::tensor_handle& reference,
                  const std::string& what) {
  ASSERT_EQ(core::tensor_handle_shape(ours), core::tensor_handle_shape(reference)) << what;
  const float* o = static_cast<const float*>(core::tensor_handle_data(ours));
  const float* r = static_cast<const float*>(core::tensor_handle_data(reference));
  const std::uint64_t n = core::tensor_handle_element_count(reference);
  float scale = 1.0f;
  for (std::uint64_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(r[i]));
  std::size_t bad = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!(std::fabs(o[i] - r[i]) <= 1e-5f * scale + 1e-4f * std::fabs(r[i]))) {
      if (++bad <= 5) ADD_FAILURE() << what << ", element " << i << ": " << o[i] << " against " << r[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

class FusedTail : public ::testing::TestWithParam<fusion_case> {};

// The case's inputs, over values that `data` holds.
tensor_list case_inputs(const built& b, std::vector<std::vector<float>>& data) {
  tensor_list inputs;
  data.reserve(b.inputs.size());
  for (std::size_t i = 0; i < b.inputs.size(); ++i) {
    const core::static_shape shape = b.inputs[i]->output_static_shape(0);
    data.push_back(values(shape, 50 + static_cast<unsigned>(i)));
    inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.back().data()));
  }
  return inputs;
}

void expect_case_fuses_and_matches(const fusion_case& c) {
  const built b = c.build();
  const auto model = model_of(b);
  const auto plan = execution_plan::build(model);
  EXPECT_GE(plan->step_count(), c.steps);
  EXPECT_LE(plan->step_count(), c.steps + c.declined_steps);

  std::vector<std::vector<float>> data;
  const tensor_list inputs = case_inputs(b, data);
  plan_workspace workspace(*plan);
  tensor_list ours(b.outputs.size());
  plan->run(workspace, inputs, ours);
  // Twice: a second run through the same workspace gives the same values.
  tensor_list again(b.outputs.size());
  plan->run(workspace, inputs, again);

  tensor_list reference(b.outputs.size());
  core::property_map context;
  spelt_out = true;
  const built spelt = c.build();
  spelt_out = false;
  graph::model_evaluate(*model_of(spelt), reference, inputs, context);
  for (std::size_t i = 0; i < b.outputs.size(); ++i) {
    expect_close(ours[i], reference[i], "output " + std::to_string(i));
    expect_close(again[i], reference[i], "output " + std::to_string(i) + " of the second run");
  }
}

// On eight threads, whatever processors the test may use: some of the chains are taken by kernels
// that only a plan of several threads makes.
TEST_P(FusedTail, PlanFusesTheChainsItMayAndMatchesHostEvaluation) {
  const fusion_case& c = GetParam();
  inferium::testing::run_as_on_threads(8, [&] { expect_case_fuses_and_matches(c); });
}

// Kernels made ahead over the build's team change nothing the plan makes: on four threads, a plan
// built with and without them has the same steps and layouts and gives the same bits, also where
// an earlier pattern takes what a chain made ahead had counted on (two branches meeting in one add)
// and where the primitive refuses the whole chain.
TEST_P(FusedTail, KernelsMadeAheadChangeNothingThePlanMakes) {
  const fusion_case& c = GetParam();
  const scoped_thread_count four(4);
  const built b = c.build();
  const auto model = model_of(b);
  std::vector<std::vector<float>> data;
  const tensor_list inputs = case_inputs(b, data);
  struct made {
    std::size_t steps, native;
    std::vector<std::string> host_evaluated;
    tensor_list outputs;
  };
  const auto build_and_run = [&](bool ahead) {
    kernels_ahead::force_off(!ahead);
    const auto plan = execution_plan::build(model);
    kernels_ahead::force_off(false);
    plan_workspace workspace(*plan);
    made m{plan->step_count(), plan->native_value_count(), plan->host_evaluated_steps(),
           tensor_list(b.outputs.size())};
    plan->run(workspace, inputs, m.outputs);
    return m;
  };
  const made alone = build_and_run(false);
  const made ahead = build_and_run(true);
  EXPECT_EQ(ahead.steps, alone.steps);
  EXPECT_EQ(ahead.native, alone.native);
  EXPECT_EQ(ahead.host_evaluated, alone.host_evaluated);
  for (std::size_t i = 0; i < b.outputs.size(); ++i) {
    ASSERT_EQ(core::tensor_handle_shape(ahead.outputs[i]), core::tensor_handle_shape(alone.outputs[i]));
    EXPECT_EQ(
        std::memcmp(core::tensor_handle_data(ahead.outputs[i]), core::tensor_handle_data(alone.outputs[i]),
                    core::tensor_handle_byte_size(alone.outputs[i])),
        0)
        << "output " << i;
  }
}

// The row products of small matrices run their own kernel on one thread too.
TEST(FusedTail, OneRowProductsOfSmallMatricesOnOneThread) {
  const scoped_thread_count one(1);
  for (const fusion_case& c : fusion_cases) {
    const std::string name = c.name;
    if (name.rfind("OnePixel", 0) != 0 && name.rfind("RowTimesConstantMatrixWithBiasAnd", 0) != 0) continue;
    SCOPED_TRACE(name);
    expect_case_fuses_and_matches(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, FusedTail, ::testing::ValuesIn(fusion_cases),
                         [](const ::testing::TestParamInfo<fusion_case>& info) { return info.param.name; });

// The chain conv -> + bias -> + x -> relu (the second half of a residual block), with its tail as
// the plan would find it.
struct residual_chain {
  std::shared_ptr<graph::graph_input_node> x = input(data_shape);
  std::shared_ptr<graph::constant_node> filter = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{16, 16, 3, 3}, values({16, 16, 3, 3}, 60));
  std::shared_ptr<graph::constant_node> bias = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{1, 16, 1, 1}, values({1, 16, 1, 1}, 61));
  std::shared_ptr<graph::node_base> head;
  fused_tail tail;
  std::shared_ptr<graph::model> model;

  residual_chain() {
    head =
        ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {1, 1}, {1, 1}, {1, 1});
    auto biased = ops::make_element_wise_add_op(head->output_port(0), bias->output_port(0));
    auto sum = ops::make_element_wise_add_op(biased->output_port(0), x->output_port(0));
    auto last = ops::make_rectify_op(sum->output_port(0));
    tail = {{fused_operation::kind::channel_bias, biased.get(), bias->as_tensor()},
            {fused_operation::kind::add_tensor, sum.get(), {}},
            {fused_operation::kind::relu, last.get(), {}}};
    model = graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))}, {x},
                                                       "residual_chain");
  }

  core::tensor_handle reference(const core::tensor_handle& data) const {
    tensor_list out(1);
    core::property_map context;
    graph::model_evaluate(*model, out, {data}, context);
    return out[0];
  }
};

// The unfused form of conv -> x * sigmoid(x) -> + bias: the product reads the value its sigmoid
// read, two links back.
TEST(FusedTailKernels, UnfusedSwishReadsTheValueBeforeItsSigmoid) {
  auto x = input(data_shape);
  auto filter = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{16, 16, 3, 3}, values({16, 16, 3, 3}, 63));
  auto bias = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 16, 1, 1},
                                                     values({1, 16, 1, 1}, 64));
  auto head =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {1, 1}, {1, 1}, {1, 1});
  auto s = ops::make_logistic_op(head->output_port(0));
  auto product = ops::make_multiply_op(s->output_port(0), head->output_port(0));
  auto last = ops::make_element_wise_add_op(product->output_port(0), bias->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))},
                                                          {x}, "swish_chain");
  fused_operation swish;
  swish.what = fused_operation::kind::swish;
  swish.node = product.get();
  swish.sigmoid = s.get();
  fused_operation add_bias;
  add_bias.what = fused_operation::kind::add_tensor;
  add_bias.node = last.get();
  std::vector<float> data = values(data_shape, 65);
  const core::tensor_handle in =
      core::tensor_handle_wrap_memory(core::element_type_f32, data_shape, data.data());
  tensor_list reference(1);
  core::property_map context;
  graph::model_evaluate(*model, reference, {in}, context);

  const kernel_ptr unfused = make_unfused_chain_kernel(*head, {swish, add_bias});
  ASSERT_NE(unfused, nullptr);
  tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, data_shape, core::make_default_allocator())};
  unfused->run(out, {in, filter->as_tensor()}, kernel_context{});
  expect_close(out[0], reference[0], "unfused swish");
}

// The unfused form of matmul -> GELU: the five operations run as one GELU link.
TEST(FusedTailKernels, UnfusedGeluRunsItsOperationsAsOneLink) {
  auto x = input({5, 24});
  auto weights = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{24, 16},
                                                        values({24, 16}, 66));
  auto head = ops::make_matrix_multiply_op(x->output_port(0), weights->output_port(0));
  const auto v = head->output_port(0);
  auto scaled = ops::make_division_op(v, scalar(1.4142135f), false);
  auto erf = ops::make_error_function_op(scaled->output_port(0));
  auto plus_one = ops::make_element_wise_add_op(erf->output_port(0), scalar(1.0f));
  auto product = ops::make_multiply_op(v, plus_one->output_port(0));
  auto last = ops::make_multiply_op(product->output_port(0), scalar(0.5f));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))},
                                                          {x}, "gelu_chain");
  fused_operation op;
  op.what = fused_operation::kind::gelu_erf;
  op.node = last.get();
  op.inner = {scaled.get(), erf.get(), plus_one.get(), product.get()};
  std::vector<float> data = values({5, 24}, 67);
  const core::tensor_handle in =
      core::tensor_handle_wrap_memory(core::element_type_f32, {5, 24}, data.data());
  tensor_list reference(1);
  core::property_map context;
  graph::model_evaluate(*model, reference, {in}, context);

  const kernel_ptr unfused = make_unfused_chain_kernel(*head, {op});
  ASSERT_NE(unfused, nullptr);
  tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, {5, 16}, core::make_default_allocator())};
  unfused->run(out, {in, weights->as_tensor()}, kernel_context{});
  expect_close(out[0], reference[0], "unfused GELU");
}

TEST(FusedTailKernels, FusedAndUnfusedFormsOfAChainMatchHostEvaluation) {
  residual_chain chain;
  std::vector<float> x = values(data_shape, 62);
  const core::tensor_handle data =
      core::tensor_handle_wrap_memory(core::element_type_f32, data_shape, x.data());
  const core::tensor_handle expected = chain.reference(data);
  // The fused kernel's inputs: the convolution's, then the added tensor.
  const tensor_list inputs{data, chain.filter->as_tensor(), data};

  const fused_kernel_factory factory = find_fused_kernel_factory(*chain.head);
  ASSERT_NE(factory, nullptr);
  const kernel_ptr fused = factory(*chain.head, chain.tail);
  ASSERT_NE(fused, nullptr);
  tensor_list fused_out{
      core::tensor_handle_allocate(core::element_type_f32, data_shape, core::make_default_allocator())};
  fused->run(fused_out, inputs, kernel_context{});
  expect_close(fused_out[0], expected, "fused");

  const kernel_ptr unfused = make_unfused_chain_kernel(*chain.head, chain.tail);
  ASSERT_NE(unfused, nullptr);
  tensor_list unfused_out{
      core::tensor_handle_allocate(core::element_type_f32, data_shape, core::make_default_allocator())};
  unfused->run(unfused_out, inputs, kernel_context{});
  expect_close(unfused_out[0], expected, "unfused");
}

TEST(FusedTailKernels, FactoryRefusesTailsThePrimitiveCannotTake) {
  residual_chain chain;
  const fused_kernel_factory factory = find_fused_kernel_factory(*chain.head);
  ASSERT_NE(factory, nullptr);
  // Two added tensors: the primitive adds one.
  fused_tail two_sums = {chain.tail[1], chain.tail[1]};
  EXPECT_EQ(factory(*chain.head, two_sums), nullptr);
  // A bias after another operation: the primitive adds its bias first.
  fused_tail late_bias = {chain.tail[2], chain.tail[0]};
  EXPECT_EQ(factory(*chain.head, late_bias), nullptr);
  // A bias of another length than the channel count.
  fused_tail wrong_bias = {chain.tail[0]};
  wrong_bias[0].bias =
      core::tensor_handle_allocate(core::element_type_f32, {5}, core::make_default_allocator());
  EXPECT_EQ(factory(*chain.head, wrong_bias), nullptr);
  // No tail at all is the node's own kernel, not a fused one.
  EXPECT_EQ(factory(*chain.head, {}), nullptr);
}

// The depthwise 3x3 convolutions of MobileNet v2's blocks (the first of each resolution, of stride 2
// from the one before, and the last ones over 14x14 and 7x7) with their bias and relu6 run the
// blocked depthwise kernel.
TEST(FusedTailKernels, MobileNetDepthwiseStepsTakeTheBlockedDepthwiseKernel) {
  struct shape_case {
    std::uint64_t channels, side, stride;
  };
  for (const shape_case& c : {shape_case{96, 112, 2}, shape_case{144, 56, 2}, shape_case{192, 28, 1},
                              shape_case{576, 14, 1}, shape_case{960, 7, 1}}) {
    auto x = input({1, c.channels, c.side, c.side});
    const auto head =
        ops::make_grouped_convolution_op(x->output_port(0), constant({c.channels, 1, 1, 3, 3}, 80),
                                         {c.stride, c.stride}, {1, 1}, {1, 1}, {1, 1});
    const auto bias = std::make_shared<graph::constant_node>(
        core::element_type_f32, core::static_shape{1, c.channels, 1, 1}, values({1, c.channels, 1, 1}, 81));
    const auto biased = ops::make_element_wise_add_op(head->output_port(0), bias->output_port(0));
    const auto bounded = ops::make_clamp_op(biased->output_port(0), 0.0, 6.0);
    const fused_tail tail = {{fused_operation::kind::channel_bias, biased.get(), bias->as_tensor()},
                             {fused_operation::kind::clamp, bounded.get(), {}, 0.0f, 6.0f}};
    const fused_kernel_factory factory = find_fused_kernel_factory(*head);
    ASSERT_NE(factory, nullptr);
    const kernel_ptr k = factory(*head, tail);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(dnnl_conv::is_depthwise_kernel(*k), has_avx2_fma())
        << c.channels << " channels over " << c.side << "x" << c.side;
  }
}

TEST(FusedTailKernels, OnlyOperationsWithAPrimitiveTailHaveAFusedFactory) {
  residual_chain chain;
  EXPECT_NE(find_fused_kernel_factory(*chain.head), nullptr);
  EXPECT_EQ(find_fused_kernel_factory(*chain.tail[0].node), nullptr);
  EXPECT_EQ(find_fused_kernel_factory(*chain.tail[1].node), nullptr);
}

}  // namespace
}  // namespace inferium::compute
