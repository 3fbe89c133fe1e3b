// Infinities and NaN through execution plans, as the host evaluation and PyTorch give them: relu(NaN)
// and clamp(NaN) NaN, relu(-inf) 0, relu(inf) inf; a convolution's non-finite outputs only where
// the window reads a non-finite value; a linear resize's only where its taps read one, an
// infinity kept an infinity; a normalised plane that holds one NaN throughout. A request's output must not
// depend on which build of a plan runs it, so each plan is built for a team of four threads and run both on
// the team and inside a run of one thread (the build a busy machine selects, where the 3x3 convolutions of
// few channels run by Winograd, on the team by oneDNN's primitive); the convolutions run through both devices
// too. References are computed here in long double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::compute {
namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<graph::graph_input_node> input(const core::static_shape& shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
}

graph::output_port constant(const core::static_shape& shape, const std::vector<float>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values)->output_port(0);
}

// What follows the sum: nothing, a relu, or a clamp to [0, 6] (relu6).
enum class activation { none, relu, relu6 };

graph::output_port activated(const graph::output_port& x, activation a) {
  if (a == activation::relu) return ops::make_rectify_op(x)->output_port(0);
  if (a == activation::relu6) return ops::make_clamp_op(x, 0.0, 6.0)->output_port(0);
  return x;
}

long double activated(long double v, activation a) {
  if (a != activation::none && v < 0) v = 0;  // NaN stays NaN
  if (a == activation::relu6 && v > 6) v = 6;
  return v;
}

std::shared_ptr<graph::model> model_of(const std::shared_ptr<graph::graph_input_node>& x,
                                       const graph::output_port& out) {
  return graph::model::construct_results_parameters({graph::make_result_node(out)}, {x}, "non_finite");
}

// An input of a plan: its shape and its values.
struct plan_input {
  core::static_shape shape;
  std::vector<float>* data;
};

// The plan's output for its inputs on its team of four and inside a run of one thread.
std::array<std::vector<float>, 2> run_both_ways(const std::shared_ptr<graph::model>& model,
                                                const std::vector<plan_input>& given,
                                                std::uint64_t out_count) {
  std::shared_ptr<const execution_plan> plan;
  {
    const scoped_thread_count four(4);
    plan = execution_plan::build(model);
  }
  std::array<std::vector<float>, 2> results;
  for (int way = 0; way < 2; ++way) {
    plan_workspace workspace(*plan);
    results[way].assign(out_count, 12345.0f);
    tensor_list inputs;
    for (const plan_input& in : given)
      inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, in.shape, in.data->data()));
    tensor_list outputs{core::tensor_handle_wrap_memory(
        core::element_type_f32, core::partial_shape_to_lengths(plan->output_shape(0)), results[way].data())};
    const scoped_run_team team(way == 0 ? 4 : 1);
    plan->run(workspace, inputs, outputs);
  }
  EXPECT_EQ(plan->team_build_count(), 1u) << "the run of one thread ran a build of its own";
  return results;
}

std::array<std::vector<float>, 2> run_both_ways(const std::shared_ptr<graph::model>& model,
                                                const core::static_shape& shape, std::vector<float>& data,
                                                std::uint64_t out_count) {
  return run_both_ways(model, {{shape, &data}}, out_count);
}

// Every output against the reference: NaN where it is NaN, the same infinity, else within 2e-3 and
// 1e-4 of the size of the value (the Winograd sums round within 2^-16 of the sum of their
// products' magnitudes, here under 150).
void expect_same_values(const std::vector<float>& got, const std::vector<long double>& want,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const long double w = want[i];
    const bool same = std::isnan(w) ? std::isnan(got[i])
                      : std::isinf(w)
                          ? got[i] == static_cast<float>(w)
                          : std::isfinite(got[i]) && std::fabs(got[i] - w) <= 2e-3L + 1e-4L * std::fabs(w);
    if (!same && ++bad <= 5)
      ADD_FAILURE() << what << ", element " << i << ": " << got[i] << ", want " << static_cast<double>(w);
  }
  EXPECT_EQ(bad, 0u) << what;
}

// The model's output for `data` on the device "ACC" or "GFX": compiled, one request.
std::vector<float> run_on_device(const std::string& device, const std::shared_ptr<graph::model>& model,
                                 const core::static_shape& shape, std::vector<float>& data) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, model, device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  dispatcher::infer_request_set_input_tensor(
      request, 0, core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data()));
  dispatcher::infer_request_run(request);
  EXPECT_TRUE(dispatcher::infer_request_wait_for(request, 30000)) << device;
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  const auto* values = static_cast<const float*>(core::tensor_handle_data(out));
  return std::vector<float>(values, values + core::tensor_handle_element_count(out));
}

// ---- A 3x3 convolution of padding 1, 16 to 16 channels over [1, 16, 32, 32], with a bias and an
// activation (fused into the convolution's kernel), one non-finite pixel or one in each corner.
struct convolution_case {
  const char* name;
  float value;
  std::vector<std::array<std::int64_t, 3>> places;  // channel, row, column
  activation after;
  bool depthwise = false;  // a depthwise convolution (a group of one channel each) instead
};

void PrintTo(const convolution_case& c, std::ostream* out) { *out << c.name; }

const convolution_case convolution_cases[] = {
    {"InfinityAtTheCentre", inf, {{3, 16, 16}}, activation::none},
    {"InfinityAtTheCentreThenRelu", inf, {{3, 16, 16}}, activation::relu},
    {"NaNAtTheCentreThenRelu6", nan, {{7, 15, 16}}, activation::relu6},
    {"NaNAtTheCentreThenRelu", nan, {{0, 16, 17}}, activation::relu},
    {"InfinityInTheCornersThenRelu",
     inf,
     {{1, 0, 0}, {2, 0, 31}, {9, 31, 0}, {15, 31, 31}},
     activation::relu},
    {"NaNInTheCorners", nan, {{1, 0, 0}, {2, 0, 31}, {9, 31, 0}, {15, 31, 31}}, activation::none},
    {"NaNAtTheCentreThenDepthwiseAndRelu6", nan, {{7, 15, 16}, {12, 0, 0}}, activation::relu6, true},
    {"InfinityInTheCornersThenDepthwiseAndRelu6",
     inf,
     {{1, 0, 0}, {2, 0, 31}, {9, 31, 0}, {15, 31, 31}},
     activation::relu6,
     true},
};

// The case's model, its data, and the convolution in long double.
struct convolution_model {
  static constexpr std::int64_t C = 16, H = 32, W = 32;
  core::static_shape shape{1, C, H, W};
  std::vector<float> x;
  std::shared_ptr<graph::model> model;
  std::vector<long double> want;

  explicit convolution_model(const convolution_case& c) {
    x = testing::uniform_floats(C * H * W, -2.0f, 2.0f, 61);
    for (const auto& [ch, r, q] : c.places) x[static_cast<std::size_t>((ch * H + r) * W + q)] = c.value;
    const std::int64_t per_output = c.depthwise ? 1 : C;  // input channels each output reads
    const std::vector<float> f = testing::uniform_floats(C * per_output * 9, -1.0f, 1.0f, 62);
    const std::vector<float> b = testing::uniform_floats(C, -1.0f, 1.0f, 63);
    const auto in = input(shape);
    const graph::output_port conv =
        c.depthwise ? ops::make_grouped_convolution_op(in->output_port(0), constant({C, 1, 1, 3, 3}, f),
                                                       {1, 1}, {1, 1}, {1, 1}, {1, 1})
                          ->output_port(0)
                    : ops::make_convolution_op(in->output_port(0), constant({C, C, 3, 3}, f), {1, 1}, {1, 1},
                                               {1, 1}, {1, 1})
                          ->output_port(0);
    const auto biased = ops::make_element_wise_add_op(conv, constant({1, C, 1, 1}, b));
    model = model_of(in, activated(biased->output_port(0), c.after));
    want.resize(C * H * W);
    for (std::int64_t o = 0; o < C; ++o)
      for (std::int64_t h = 0; h < H; ++h)
        for (std::int64_t w = 0; w < W; ++w) {
          long double sum = 0;
          for (std::int64_t k = 0; k < per_output; ++k)
            for (std::int64_t dy = 0; dy < 3; ++dy)
              for (std::int64_t dx = 0; dx < 3; ++dx) {
                const std::int64_t i = c.depthwise ? o : k;
                const std::int64_t r = h + dy - 1, q = w + dx - 1;
                if (r < 0 || r >= H || q < 0 || q >= W) continue;
                sum += static_cast<long double>(
                           f[static_cast<std::size_t>(((o * per_output + k) * 3 + dy) * 3 + dx)]) *
                       x[static_cast<std::size_t>((i * H + r) * W + q)];
              }
          want[static_cast<std::size_t>((o * H + h) * W + w)] =
              activated(sum + b[static_cast<std::size_t>(o)], c.after);
        }
  }
};

class NonFiniteConvolution : public ::testing::TestWithParam<convolution_case> {};

TEST_P(NonFiniteConvolution, GivesTheDirectSumsOnTheTeamAndOnOneThread) {
  convolution_model m(GetParam());
  // Outputs that stay non-finite; an infinity through a relu6 ends at one of its bounds.
  std::size_t non_finite = 0;
  for (long double v : m.want) non_finite += std::isfinite(v) ? 0 : 1;
  if (!(GetParam().after == activation::relu6 && std::isinf(GetParam().value))) {
    EXPECT_GT(non_finite, 0u);
  }
  const auto results = run_both_ways(m.model, m.shape, m.x, m.want.size());
  expect_same_values(results[0], m.want, "on the team of four");
  expect_same_values(results[1], m.want, "on one thread");
}

// Through both devices, as a host application runs a model: compiled, one request, its output.
TEST_P(NonFiniteConvolution, GivesTheDirectSumsOnBothDevices) {
  convolution_model m(GetParam());
  for (const char* device : {"ACC", "GFX"})
    expect_same_values(run_on_device(device, m.model, m.shape, m.x), m.want, device);
}

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteConvolution, ::testing::ValuesIn(convolution_cases),
                         [](const ::testing::TestParamInfo<convolution_case>& info) {
                           return info.param.name;
                         });

// The 1x1 convolution of the points of x [C][P] by the filter f [O][C] and the bias b [O], in long
// double: [O][P].
std::vector<long double> point_sums(const std::vector<float>& f, const std::vector<float>& b,
                                    const std::vector<float>& x, std::int64_t C, std::int64_t P) {
  const auto O = static_cast<std::int64_t>(b.size());
  std::vector<long double> sums(static_cast<std::size_t>(O * P));
  for (std::int64_t o = 0; o < O; ++o)
    for (std::int64_t p = 0; p < P; ++p) {
      long double sum = b[static_cast<std::size_t>(o)];
      for (std::int64_t k = 0; k < C; ++k)
        sum += static_cast<long double>(f[static_cast<std::size_t>(o * C + k)]) *
               x[static_cast<std::size_t>(k * P + p)];
      sums[static_cast<std::size_t>(o * P + p)] = sum;
    }
  return sums;
}

// ---- A 1x1 convolution of the points of [1,C,P] with its bias and a relu, which the primitive runs,
// with a NaN at one point, which stays NaN through the relu at every output channel of its point,
// or with two values at one point whose products with the filter (2 and -2) pass the largest float
// with opposite signs, which leave that point's outputs infinite or NaN (as the order of the sums
// and of their roundings has it), never a finite value. The other points are the sums in long
// double.
TEST(NonFinitePointConvolution, KeepsNaNOfTheDataAndOverflowingSumsThroughItsRelu) {
  constexpr std::int64_t C = 16, O = 32, P = 64, at = 9;
  const core::static_shape shape{1, C, P};
  std::vector<float> f = testing::uniform_floats(O * C, -1.0f, 1.0f, 71);
  for (std::int64_t o = 0; o < O; ++o) {
    f[static_cast<std::size_t>(o * C)] = 2.0f;
    f[static_cast<std::size_t>(o * C + 1)] = -2.0f;
  }
  const std::vector<float> b = testing::uniform_floats(O, -1.0f, 1.0f, 72);
  const auto in = input(shape);
  const auto conv = ops::make_convolution_op(in->output_port(0), constant({O, C, 1}, f), {1}, {0}, {0}, {1})
                        ->output_port(0);
  const auto model =
      model_of(in, activated(ops::make_element_wise_add_op(conv, constant({1, O, 1}, b))->output_port(0),
                             activation::relu));
  for (const bool overflow : {false, true}) {
    std::vector<float> x = testing::uniform_floats(C * P, -2.0f, 2.0f, 73);
    if (overflow) {
      x[static_cast<std::size_t>(at)] = 3e38f;
      x[static_cast<std::size_t>(P + at)] = 3e38f;
    } else {
      x[static_cast<std::size_t>(3 * P + at)] = nan;
    }
    std::vector<long double> want = point_sums(f, b, x, C, P);
    for (long double& w : want) w = activated(w, activation::relu);
    const std::string what = overflow ? "overflowing sums" : "a NaN of the data";
    const auto results = run_both_ways(model, shape, x, want.size());
    for (std::size_t way = 0; way < 2; ++way) {
      std::vector<float> got = results[way];
      // The overflowing point: not finite, then left out of the comparison (its sums in long double
      // are finite).
      for (std::int64_t o = 0; overflow && o < O; ++o) {
        const std::size_t i = static_cast<std::size_t>(o * P + at);
        EXPECT_FALSE(std::isfinite(got[i])) << what << ", output channel " << o << ": " << got[i];
        got[i] = static_cast<float>(want[i]);
      }
      expect_same_values(got, want, what + (way == 0 ? " on the team of four" : " on one thread"));
    }
  }
}

// ---- The same convolution over 256 points (which the primitive runs too) with a tensor of the
// output's shape added before the relu (a residual sum, which the primitive adds to what its
// destination holds): a NaN, both infinities and a value
// near the largest float in the added tensor, the data finite. The NaN stays NaN through the relu,
// the infinities stay as the relu gives them (0 for -inf) and the large value stays finite or
// infinite by the float sum; the rest are the sums in long double.
TEST(NonFinitePointConvolution, KeepsNaNOfAnAddedTensorThroughItsRelu) {
  constexpr std::int64_t C = 16, O = 32, P = 256;
  const core::static_shape shape{1, C, P}, out_shape{1, O, P};
  const std::vector<float> f = testing::uniform_floats(O * C, -1.0f, 1.0f, 74);
  const std::vector<float> b = testing::uniform_floats(O, -1.0f, 1.0f, 75);
  const auto in = input(shape);
  const auto added = input(out_shape);
  const auto conv = ops::make_convolution_op(in->output_port(0), constant({O, C, 1}, f), {1}, {0}, {0}, {1})
                        ->output_port(0);
  const auto biased = ops::make_element_wise_add_op(conv, constant({1, O, 1}, b))->output_port(0);
  const auto sum = ops::make_element_wise_add_op(biased, added->output_port(0))->output_port(0);
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(activated(sum, activation::relu))}, {in, added}, "non_finite_sum");
  std::vector<float> x = testing::uniform_floats(C * P, -2.0f, 2.0f, 76);
  std::vector<float> r = testing::uniform_floats(O * P, -2.0f, 2.0f, 77);
  r[5 * P + 9] = nan;
  r[7 * P + 3] = inf;
  r[8 * P + 4] = -inf;
  r[2 * P + 60] = 3e38f;
  std::vector<long double> want = point_sums(f, b, x, C, P);
  for (std::int64_t o = 0; o < O; ++o)
    for (std::int64_t p = 0; p < P; ++p) {
      const long double s = want[static_cast<std::size_t>(o * P + p)];
      const float v = r[static_cast<std::size_t>(o * P + p)];
      // The float sum of a value near the largest float: that value, as the sum in float rounds.
      want[static_cast<std::size_t>(o * P + p)] = activated(
          std::isfinite(v) && std::fabs(v) > 1e38f ? static_cast<long double>(v + static_cast<float>(s))
                                                   : s + v,
          activation::relu);
    }
  const auto results = run_both_ways(model, {{shape, &x}, {out_shape, &r}}, want.size());
  for (std::size_t way = 0; way < 2; ++way)
    expect_same_values(results[way], want, way == 0 ? "on the team of four" : "on one thread");
}

// ---- The relu and clamp operations alone, over values of every kind (NaN, both infinities, both
// zeros, values inside and outside [0, 6]), through plans and through both devices.
TEST(NonFiniteActivation, ReluAndClampKeepNaNAlone) {
  const std::vector<float> kinds{nan, -inf, inf, -0.0f, 0.0f, -1.5f, 2.5f, 7.0f, 1e30f, -1e30f, 6.0f};
  const core::static_shape shape{2, 8, 5, 7};
  const std::uint64_t n = testing::count_of(shape);
  std::vector<float> x(n);
  for (std::uint64_t i = 0; i < n; ++i) x[i] = kinds[i % kinds.size()];
  for (const activation a : {activation::relu, activation::relu6}) {
    const auto model = [&] {
      const auto in = input(shape);
      return model_of(in, activated(in->output_port(0), a));
    };
    const auto results = run_both_ways(model(), shape, x, n);
    std::vector<long double> want(n);
    for (std::uint64_t i = 0; i < n; ++i) want[i] = activated(static_cast<long double>(x[i]), a);
    const std::string what = a == activation::relu ? "relu" : "clamp to [0, 6]";
    expect_same_values(results[0], want, what + " on the team of four");
    expect_same_values(results[1], want, what + " on one thread");
    for (const char* device : {"ACC", "GFX"})
      expect_same_values(run_on_device(device, model(), shape, x), want, what + " on " + device);
  }
}

// ---- A matrix product by a constant matrix with a bias and a relu or relu6 (fused into the
// product's kernel: oneDNN's primitive, the rows kernel of the blocked 1x1 products, the one-row
// kernel), NaN and infinities in the first operand.
struct product_case {
  const char* name;
  std::int64_t rows;
  activation after;
};

void PrintTo(const product_case& c, std::ostream* out) { *out << c.name; }

const product_case product_cases[] = {
    {"OneRowThenRelu", 1, activation::relu},
    {"SixtyFourRowsThenRelu", 64, activation::relu},
    {"SixtyFourRowsThenRelu6", 64, activation::relu6},
    {"ThreeHundredRowsThenRelu", 300, activation::relu},
};

class NonFiniteProduct : public ::testing::TestWithParam<product_case> {};

TEST_P(NonFiniteProduct, KeepsNaNThroughItsFusedActivation) {
  const product_case& c = GetParam();
  constexpr std::int64_t K = 64, N = 48;
  const core::static_shape shape{static_cast<std::uint64_t>(c.rows), K};
  std::vector<float> a = testing::uniform_floats(c.rows * K, -1.0f, 1.0f, 71);
  // A NaN in row 0, +inf in the last row, -inf in a middle one.
  a[5] = nan;
  a[static_cast<std::size_t>((c.rows - 1) * K + 9)] = inf;
  if (c.rows > 2) a[static_cast<std::size_t>(c.rows / 2 * K + 3)] = -inf;
  const std::vector<float> m = testing::uniform_floats(K * N, -1.0f, 1.0f, 72);
  const std::vector<float> b = testing::uniform_floats(N, -1.0f, 1.0f, 73);
  const auto in = input(shape);
  const auto product = ops::make_matrix_multiply_op(in->output_port(0), constant({K, N}, m), false, false);
  const auto biased = ops::make_element_wise_add_op(product->output_port(0), constant({N}, b));
  const auto results =
      run_both_ways(model_of(in, activated(biased->output_port(0), c.after)), shape, a, c.rows * N);
  std::vector<long double> want(static_cast<std::size_t>(c.rows * N));
  for (std::int64_t r = 0; r < c.rows; ++r)
    for (std::int64_t j = 0; j < N; ++j) {
      long double sum = b[static_cast<std::size_t>(j)];
      for (std::int64_t k = 0; k < K; ++k)
        sum += static_cast<long double>(a[static_cast<std::size_t>(r * K + k)]) *
               m[static_cast<std::size_t>(k * N + j)];
      want[static_cast<std::size_t>(r * N + j)] = activated(sum, c.after);
    }
  expect_same_values(results[0], want, "on the team of four");
  expect_same_values(results[1], want, "on one thread");
}

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteProduct, ::testing::ValuesIn(product_cases),
                         [](const ::testing::TestParamInfo<product_case>& info) { return info.param.name; });

// ---- Resize and normalisation against PyTorch, which runs in the test's own Python.

bool torch_available() {
  const std::string command =
      std::string(inferium::testing::numpy_python) + " -c 'import torch' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A Python expression for the values: a torch tensor of the shape, NaN and infinities spelt out.
std::string torch_tensor(const std::vector<float>& values, const core::static_shape& shape) {
  std::ostringstream text;
  text.precision(9);
  text << "torch.tensor([";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    text << (i ? "," : "");
    if (std::isnan(v)) {
      text << "float('nan')";
    } else if (std::isinf(v)) {
      text << (v < 0 ? "-" : "") << "float('inf')";
    } else {
      text << v;
    }
  }
  text << "], dtype=torch.float32).reshape(";
  for (std::size_t k = 0; k < shape.size(); ++k) text << (k ? "," : "") << shape[k];
  text << ")";
  return text.str();
}

// The values each line of `expressions` gives (a torch expression over `torch` and `F`).
std::vector<std::vector<long double>> torch_values(const std::vector<std::string>& expressions) {
  std::string program = "import torch\nimport torch.nn.functional as F\n";
  for (const std::string& e : expressions) program += "out((" + e + ").numpy())\n";
  std::vector<std::vector<long double>> values;
  for (const std::string& line : inferium::testing::run_numpy_program(program)) {
    const inferium::testing::numpy_array a = inferium::testing::parse_numpy_line(line);
    values.emplace_back(a.values.begin(), a.values.end());
  }
  EXPECT_EQ(values.size(), expressions.size());
  values.resize(expressions.size());
  return values;
}

// The model's output through the plan both ways and on both devices against the reference, and,
// when `node` is given, the host evaluation of that node (which reads the model's input and
// constants) too.
void expect_everywhere(const std::shared_ptr<graph::model>& model, const graph::node_base* node,
                       const core::static_shape& shape, std::vector<float>& x,
                       const std::vector<long double>& want) {
  const auto results = run_both_ways(model, shape, x, want.size());
  expect_same_values(results[0], want, "on the team of four");
  expect_same_values(results[1], want, "on one thread");
  for (const char* device : {"ACC", "GFX"})
    expect_same_values(run_on_device(device, model, shape, x), want, device);
  if (node == nullptr) return;
  tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, shape, x.data())};
  for (std::uint64_t i = 1; i < node->input_count(); ++i) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(node->input_source_node(i).get());
    ASSERT_NE(constant, nullptr);
    inputs.push_back(constant->as_tensor());
  }
  tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {0}, core::make_default_allocator())};
  ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
  const auto* values = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  expect_same_values(std::vector<float>(values, values + core::tensor_handle_element_count(outputs[0])), want,
                     "by the host evaluation");
}

// A linear resize by sizes over every axis with half-pixel centres: the window form (which
// antialiasing widens on a downscale; without it an upscale runs through the two-tap kernel, a
// downscale through the threaded resize) or the corner form (always the two-tap kernel).
struct resize_case {
  const char* name;
  core::static_shape in, out;
  ops::resize_mode mode;
  bool antialias;
  std::vector<std::pair<std::size_t, float>> places;  // element, value; the others count up from 0
};

void PrintTo(const resize_case& c, std::ostream* out) { *out << c.name; }

const resize_case resize_cases[] = {
    {"NaNFirstDownscaled", {1, 1, 13}, {1, 1, 5}, ops::resize_mode::linear_window, false, {{0, nan}}},
    {"InfinityFirstDownscaled", {1, 1, 13}, {1, 1, 5}, ops::resize_mode::linear_window, false, {{0, inf}}},
    {"InfinityInsideDownscaled", {1, 1, 13}, {1, 1, 5}, ops::resize_mode::linear_window, false, {{2, inf}}},
    {"AntialiasedNaNFirst", {1, 1, 1, 13}, {1, 1, 1, 5}, ops::resize_mode::linear_window, true, {{0, nan}}},
    {"AntialiasedInfinityInside",
     {1, 1, 1, 13},
     {1, 1, 1, 5},
     ops::resize_mode::linear_window,
     true,
     {{2, inf}}},
    {"NaNAndInfinitiesInRowsDownscaled",
     {1, 2, 6, 13},
     {1, 2, 3, 5},
     ops::resize_mode::linear_window,
     false,
     {{2 * 13, nan}, {6 * 13 + 4 * 13 + 2, inf}, {5 * 13 + 12, -inf}}},
    {"AntialiasedNaNAndInfinitiesInRows",
     {1, 2, 6, 13},
     {1, 2, 3, 5},
     ops::resize_mode::linear_window,
     true,
     {{2 * 13, nan}, {6 * 13 + 4 * 13 + 2, inf}, {5 * 13 + 12, -inf}}},
    {"InfinityFirstUpscaledByTheWindowForm",
     {1, 1, 2},
     {1, 1, 4},
     ops::resize_mode::linear_window,
     false,
     {{0, inf}}},
    {"InfinityFirstUpscaledByTheCornerForm",
     {1, 1, 2},
     {1, 1, 4},
     ops::resize_mode::linear_corner,
     false,
     {{0, inf}}},
    {"InfinityFirstDownscaledByTheCornerForm",
     {1, 1, 4},
     {1, 1, 2},
     ops::resize_mode::linear_corner,
     false,
     {{0, inf}}},
    {"InfinityInAPlaneUpscaledByTheWindowForm",
     {1, 2, 2, 3},
     {1, 2, 4, 6},
     ops::resize_mode::linear_window,
     false,
     {{0, inf}, {6 + 2, -inf}}},
    {"InfinityInAPlaneUpscaledByTheCornerForm",
     {1, 2, 2, 3},
     {1, 2, 4, 6},
     ops::resize_mode::linear_corner,
     false,
     {{0, inf}, {6 + 5, -inf}, {6 + 1, inf}}},
};

class NonFiniteResize : public ::testing::TestWithParam<resize_case> {};

TEST_P(NonFiniteResize, GivesWhatPyTorchGivesEverywhere) {
  if (!torch_available()) GTEST_SKIP() << "PyTorch is not available";
  const resize_case& c = GetParam();
  std::vector<float> x(testing::count_of(c.in));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 13);
  for (const auto& [at, v] : c.places) x[at] = v;
  std::vector<std::int64_t> sizes(c.out.begin(), c.out.end());
  std::vector<float> scales;
  for (std::size_t d = 0; d < c.in.size(); ++d)
    scales.push_back(static_cast<float>(c.out[d]) / static_cast<float>(c.in[d]));
  ops::resize_attributes a;
  a.mode = c.mode;
  a.antialias = c.antialias;
  a.shape_calculation = ops::resize_shape_calculation::sizes;
  a.coordinate_transform = ops::resize_coordinate_transform::half_pixel;
  a.padding_begin.assign(c.in.size(), 0);
  a.padding_end.assign(c.in.size(), 0);
  const auto in = input(c.in);
  const auto resize = std::make_shared<ops::resize_op_3>(
      in->output_port(0),
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{c.in.size()}, sizes)
          ->output_port(0),
      constant({c.in.size()}, scales), a);
  // PyTorch resizes the axes after the first two: linear over one, bilinear over two.
  std::ostringstream size;
  for (std::size_t d = 2; d < c.out.size(); ++d) size << (d > 2 ? "," : "") << c.out[d];
  const std::string expression = "F.interpolate(" + torch_tensor(x, c.in) + ", size=(" + size.str() +
                                 ",), mode='" + (c.in.size() == 3 ? "linear" : "bilinear") +
                                 "', align_corners=False, antialias=" + (c.antialias ? "True" : "False") +
                                 ")";
  const std::vector<long double> want = torch_values({expression})[0];
  ASSERT_EQ(want.size(), testing::count_of(c.out));
  expect_everywhere(model_of(in, resize->output_port(0)), resize.get(), c.in, x, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteResize, ::testing::ValuesIn(resize_cases),
                         [](const ::testing::TestParamInfo<resize_case>& info) { return info.param.name; });

// ---- Mean-variance normalisation of the spatial axes (variance normalised, epsilon inside the
// root), alone and as the instance normalisation that a product and a sum by one value per channel
// make of it: a plane that holds an infinity or a NaN is NaN throughout, the others are normalised.
TEST(NonFiniteNormalisation, APlaneHoldingAnInfinityIsNaNThroughout) {
  if (!torch_available()) GTEST_SKIP() << "PyTorch is not available";
  const core::static_shape shape{1, 4, 2, 2};
  std::vector<float> x{1, 2, inf, 4, 1, 2, 3, 4, -inf, 0, 1, 2, 5, nan, 5, 5};
  const std::vector<float> w{0.5f, 1.5f, 2.0f, -1.0f}, b{0.25f, -1.0f, 3.0f, 0.5f};
  const float epsilon = 1e-5f;
  for (const bool instance : {false, true}) {
    SCOPED_TRACE(instance ? "instance normalisation" : "mean-variance normalisation");
    const auto in = input(shape);
    const auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                             std::vector<std::int64_t>{2, 3});
    const auto mvn = ops::make_mean_variance_norm_op(in->output_port(0), axes->output_port(0), true, epsilon,
                                                     ops::epsilon_placement::inside_sqrt);
    graph::node_ptr last = mvn;
    if (instance) {
      const auto scaled = ops::make_multiply_op(mvn->output_port(0), constant({1, 4, 1, 1}, w));
      last = ops::make_element_wise_add_op(scaled->output_port(0), constant({1, 4, 1, 1}, b));
    }
    std::ostringstream expression;
    expression << "F.instance_norm(" << torch_tensor(x, shape) << ", eps=" << epsilon;
    if (instance) expression << ", weight=" << torch_tensor(w, {4}) << ", bias=" << torch_tensor(b, {4});
    expression << ")";
    const std::vector<long double> want = torch_values({expression.str()})[0];
    ASSERT_EQ(want.size(), x.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(std::isnan(want[i]), i < 4 || i >= 8) << i;
    // The host evaluation of the normalisation alone, which the instance normalisation's sum reads
    // through its product.
    expect_everywhere(model_of(in, last->output_port(0)), instance ? nullptr : mvn.get(), shape, x, want);
  }
}

// ---- Batch normalisation with a relu fused (the per-channel affine kernel), NaN and infinities in
// the data: y = x scale + shift, scale and shift from the statistics in double.
TEST(NonFiniteActivation, NormalisationThenReluKeepsNaN) {
  constexpr std::uint64_t C = 16, P = 49;
  const core::static_shape shape{1, C, 7, 7};
  std::vector<float> x = testing::uniform_floats(C * P, -3.0f, 3.0f, 81);
  x[3] = nan;
  x[P + 10] = inf;
  x[5 * P + 20] = -inf;
  x[11 * P + 48] = nan;
  const auto in = input(shape);
  const auto normalised = testing::batch_norm_of(in->output_port(0), false, false, 1e-5, 82);
  const auto results = run_both_ways(model_of(in, activated(normalised, activation::relu)), shape, x, C * P);
  const testing::batch_norm_values v = testing::batch_norm_values_of(C, 1e-5, 82);
  std::vector<long double> want(C * P);
  for (std::uint64_t c = 0; c < C; ++c)
    for (std::uint64_t p = 0; p < P; ++p)
      want[c * P + p] =
          activated(static_cast<long double>(x[c * P + p]) * v.scale[c] + v.shift[c], activation::relu);
  expect_same_values(results[0], want, "on the team of four");
  expect_same_values(results[1], want, "on one thread");
}

}  // namespace
}  // namespace inferium::compute
