// Squeeze-and-excitation blocks as one step of a plan: the mean of a feature map over its plane,
// two 1x1 convolutions of the pixel (biases and an activation), the gate and the feature map times
// the gate. Each case builds a small model in the forms exported networks write (RegNet's relu and
// sigmoid, EfficientNet's swish, MobileNet v3's hsigmoid, a converter's hard_sigmoid), checks how
// many steps its plan runs, and its outputs against the host evaluation of the operations one by
// one (hard_sigmoid, which has none, spelt out as a product, a sum and a clamp), on one thread and
// on eight. The near-misses the matcher must leave to their own steps: a product with a value
// other than the mean's data, a gate of another shape (the mean of one axis), a gate that a model
// output reads too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

namespace inferium::compute {
namespace {

using graph::output_port;
using testing::count_of;

std::vector<float> values(const core::static_shape& shape, unsigned seed, float spread = 1.0f) {
  std::vector<float> v(count_of(shape));
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = (static_cast<float>((x >> 9) % 2001) / 1000.0f - 1.0f) * spread;
  }
  return v;
}

output_port constant(const core::static_shape& shape, unsigned seed, float spread = 1.0f) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values(shape, seed, spread))
      ->output_port(0);
}

output_port scalar(float v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                std::vector<float>{v})
      ->output_port(0);
}

std::uint64_t channels_of(const output_port& x) { return x.node()->output_static_shape(x.index()).at(1); }

output_port mean_over(const output_port& x, std::vector<std::int64_t> axes) {
  const auto a =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{axes.size()}, axes);
  return ops::make_mean_reduction_op(x, a->output_port(0), true)->output_port(0);
}

// A 1x1 convolution into `out` channels, plus a bias of one value per channel when `bias`.
output_port pointwise(const output_port& x, std::uint64_t out, unsigned seed, bool bias = true) {
  const output_port y =
      ops::make_convolution_op(x, constant({out, channels_of(x), 1, 1}, seed), {1, 1}, {0, 0}, {0, 0}, {1, 1})
          ->output_port(0);
  if (!bias) return y;
  return ops::make_element_wise_add_op(y, constant({1, out, 1, 1}, seed + 1, 2.0f))->output_port(0);
}

output_port multiply(const output_port& a, const output_port& b) {
  return ops::make_multiply_op(a, b)->output_port(0);
}
output_port relu(const output_port& x) { return ops::make_rectify_op(x)->output_port(0); }
output_port sigmoid(const output_port& x) { return ops::make_logistic_op(x)->output_port(0); }

// Whether hard_sigmoid is spelt out in f32 operations (the reference model: it has no host
// evaluation).
bool spelt_out = false;
output_port hard_sigmoid(const output_port& x, float alpha, float beta) {
  if (spelt_out) {
    const auto line = ops::make_element_wise_add_op(multiply(x, scalar(alpha)), scalar(beta));
    return ops::make_clamp_op(line->output_port(0), 0.0, 1.0)->output_port(0);
  }
  return ops::make_two_parameter_activation_op(x, scalar(alpha), scalar(beta))->output_port(0);
}

enum class act { relu, swish, clamp };
enum class gate { sigmoid, hsigmoid, hard_sigmoid };

// The block over x: squeezed to `squeezed` channels and back, with these activation and gate, the
// product with the gate first when `gate_first`.
output_port excitation(const output_port& x, std::uint64_t squeezed, act a, gate g, bool biases = true,
                       bool gate_first = false) {
  const output_port s = pointwise(mean_over(x, {2, 3}), squeezed, 11, biases);
  output_port h;
  if (a == act::relu) h = relu(s);
  if (a == act::swish) h = multiply(s, sigmoid(s));
  if (a == act::clamp) h = ops::make_clamp_op(s, -0.25, 0.5)->output_port(0);
  const output_port e = pointwise(h, channels_of(x), 13, biases);
  output_port w;
  if (g == gate::sigmoid) w = sigmoid(e);
  if (g == gate::hsigmoid) w = std::make_shared<ops::clamped_ramp_op>(e)->output_port(0);
  if (g == gate::hard_sigmoid) w = hard_sigmoid(e, 0.2f, 0.5f);
  return gate_first ? multiply(w, x) : multiply(x, w);
}

struct built {
  graph::parameter_list inputs;
  std::vector<output_port> outputs;
};

std::shared_ptr<graph::graph_input_node> input(const core::static_shape& shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
}

struct excitation_case {
  const char* name;
  std::function<built()> build;
  std::uint64_t steps;  // the plan's steps; the near-misses: at least this many
  bool at_least = false;
};

void PrintTo(const excitation_case& c, std::ostream* out) { *out << c.name; }

const excitation_case cases[] = {
    {"RegNetReluAndSigmoid",
     [] {
       auto x = input({1, 24, 6, 7});
       return built{{x}, {excitation(x->output_port(0), 6, act::relu, gate::sigmoid)}};
     },
     1},
    // Between 3x3 convolutions, which keep the blocked layout: the block reads and writes it.
    {"BetweenConvolutionsInTheBlockedLayout",
     [] {
       auto x = input({1, 16, 9, 9});
       const auto conv = [](const output_port& v, unsigned seed) {
         return ops::make_convolution_op(v, constant({16, 16, 3, 3}, seed), {1, 1}, {1, 1}, {1, 1}, {1, 1})
             ->output_port(0);
       };
       const auto first = conv(x->output_port(0), 21);
       return built{{x}, {conv(excitation(first, 4, act::relu, gate::sigmoid), 22)}};
     },
     3},
    {"EfficientNetSwishGateFirst",
     [] {
       auto x = input({1, 32, 5, 5});
       return built{{x}, {excitation(x->output_port(0), 8, act::swish, gate::sigmoid, true, true)}};
     },
     1},
    {"MobileNetHsigmoid",
     [] {
       auto x = input({1, 40, 4, 3});
       return built{{x}, {excitation(x->output_port(0), 10, act::relu, gate::hsigmoid)}};
     },
     1},
    {"HardSigmoidOfAConverterTwoImagesClampNoBiases",
     [] {
       auto x = input({2, 16, 3, 5});
       return built{{x}, {excitation(x->output_port(0), 5, act::clamp, gate::hard_sigmoid, false)}};
     },
     1},
    // Near-misses: each operation on its own step or in the tails of the convolutions.
    {"ProductWithAnotherValue",
     [] {
       auto x = input({1, 16, 4, 4});
       auto y = input({1, 16, 4, 4});
       const output_port s = relu(pointwise(mean_over(x->output_port(0), {2, 3}), 4, 11));
       return built{{x, y}, {multiply(y->output_port(0), sigmoid(pointwise(s, 16, 13)))}};
     },
     4, true},
    {"GateOfOneAxisMeanHasAnotherShape",
     [] {
       auto x = input({1, 16, 4, 5});
       const output_port s = relu(pointwise(mean_over(x->output_port(0), {3}), 4, 11));
       return built{{x}, {multiply(x->output_port(0), sigmoid(pointwise(s, 16, 13)))}};
     },
     4, true},
    {"GateReadByAModelOutputToo",
     [] {
       auto x = input({1, 16, 4, 4});
       const output_port s = relu(pointwise(mean_over(x->output_port(0), {2, 3}), 4, 11));
       const output_port g = sigmoid(pointwise(s, 16, 13));
       return built{{x}, {multiply(x->output_port(0), g), g}};
     },
     4, true},
};

std::shared_ptr<graph::model> model_of(const built& b) {
  graph::result_list results;
  for (const output_port& out : b.outputs) results.push_back(graph::make_result_node(out));
  return graph::model::construct_results_parameters(results, b.inputs, "excitation_case");
}

class SqueezeExcitation : public ::testing::TestWithParam<excitation_case> {};

TEST_P(SqueezeExcitation, OneStepWhereTheBlockIsWholeMatchingItsOperationsOneByOne) {
  if (!has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA";
  const excitation_case& c = GetParam();
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    inferium::testing::run_as_on_threads(threads, [&] {
      const built b = c.build();
      const auto plan = execution_plan::build(model_of(b));
      if (c.at_least) {
        EXPECT_GE(plan->step_count(), c.steps);
      } else {
        EXPECT_EQ(plan->step_count(), c.steps);
      }
      std::vector<std::vector<float>> data;
      tensor_list inputs;
      for (std::size_t i = 0; i < b.inputs.size(); ++i) {
        const core::static_shape shape = b.inputs[i]->output_static_shape(0);
        data.push_back(values(shape, 50 + static_cast<unsigned>(i), 3.0f));
        inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.back().data()));
      }
      plan_workspace workspace(*plan);
      tensor_list ours(b.outputs.size());
      plan->run(workspace, inputs, ours);
      spelt_out = true;
      const built spelt = c.build();
      spelt_out = false;
      tensor_list reference(b.outputs.size());
      core::property_map context;
      graph::model_evaluate(*model_of(spelt), reference, inputs, context);
      for (std::size_t k = 0; k < ours.size(); ++k) {
        ASSERT_EQ(core::tensor_handle_shape(ours[k]), core::tensor_handle_shape(reference[k]));
        const auto* o = static_cast<const float*>(core::tensor_handle_data(ours[k]));
        const auto* r = static_cast<const float*>(core::tensor_handle_data(reference[k]));
        // Within the compute table's tolerance: the 3x3 convolutions round as Winograd's
        // transforms do, a few units in the last place of the largest values.
        const std::uint64_t n = core::tensor_handle_element_count(reference[k]);
        float scale = 1.0f;
        for (std::uint64_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(r[i]));
        std::size_t bad = 0;
        for (std::uint64_t i = 0; i < n; ++i)
          if (!(std::fabs(o[i] - r[i]) <= 1e-5f * scale + 1e-4f * std::fabs(r[i])) && ++bad <= 5)
            ADD_FAILURE() << "output " << k << " element " << i << ": " << o[i] << " against " << r[i];
        EXPECT_EQ(bad, 0u);
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SqueezeExcitation, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<excitation_case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace inferium::compute
