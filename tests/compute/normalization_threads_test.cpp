// Log-softmax along an axis with positions after it and without, and batch normalisation whose
// statistics are inputs of the model (so no layout kernel takes them), through a plan on one
// thread and on three: against the values computed here in double precision, the same bits on
// both counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/math/single_axis_op.hpp"
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

// Runs the model on one thread and on three with `inputs` (data of the given shapes), checks the
// output against `want` within `tolerance` (relative to 1 + |want|) and the two runs' bits; the
// output into `kept` where given.
void expect_on_threads(const std::shared_ptr<graph::model>& model, std::vector<std::vector<float>> inputs,
                       const std::vector<core::static_shape>& shapes, const std::vector<double>& want,
                       double tolerance, const std::string& what, std::vector<float>* kept = nullptr) {
  std::vector<float> on_one;
  for (const int threads : {1, 3}) {
    const scoped_thread_count scope(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << what;
    plan_workspace workspace(*plan);
    tensor_list in;
    for (std::size_t k = 0; k < inputs.size(); ++k)
      in.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, shapes[k], inputs[k].data()));
    tensor_list outputs(1);
    plan->run(workspace, in, outputs);
    ASSERT_EQ(core::tensor_handle_element_count(outputs[0]), want.size()) << what;
    const auto* y = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(y[i], want[i], tolerance * (1.0 + std::fabs(want[i])))
          << what << " at " << i << " on " << threads;
    if (on_one.empty()) {
      on_one.assign(y, y + want.size());
    } else {
      EXPECT_EQ(std::memcmp(on_one.data(), y, want.size() * sizeof(float)), 0) << what;
    }
  }
  if (kept != nullptr) *kept = on_one;
}

// log-softmax of each row of x (rows of n) in double precision.
std::vector<double> log_softmax_rows(const std::vector<float>& x, std::size_t n) {
  std::vector<double> want(x.size());
  for (std::size_t r = 0; r < x.size() / n; ++r) {
    double top = -std::numeric_limits<double>::infinity(), sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) top = std::max(top, double{x[r * n + k]});
    for (std::size_t k = 0; k < n; ++k) sum += std::exp(x[r * n + k] - top);
    for (std::size_t k = 0; k < n; ++k) want[r * n + k] = x[r * n + k] - top - std::log(sum);
  }
  return want;
}

TEST(NormalizationThreads, LogSoftmaxAlongAnAxisOnAnyThreadCount) {
  struct log_softmax_case {
    core::static_shape shape;
    std::int64_t axis;
  } cases[] = {{{2, 37, 300}, 1}, {{64, 100}, -1}, {{3, 5, 7, 9}, 2}};
  for (const log_softmax_case& c : cases) {
    const std::size_t rank = c.shape.size(),
                      axis = static_cast<std::size_t>(c.axis < 0 ? c.axis + rank : c.axis);
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t k = 0; k < axis; ++k) outer *= c.shape[k];
    for (std::size_t k = axis + 1; k < rank; ++k) inner *= c.shape[k];
    const std::uint64_t length = c.shape[axis];
    const std::vector<float> x = testing::uniform_floats(outer * length * inner, -6.0f, 6.0f, 401);
    std::vector<double> want(x.size());
    for (std::uint64_t o = 0; o < outer; ++o)
      for (std::uint64_t i = 0; i < inner; ++i) {
        double top = -std::numeric_limits<double>::infinity(), sum = 0.0;
        for (std::uint64_t k = 0; k < length; ++k)
          top = std::max(top, double{x[(o * length + k) * inner + i]});
        for (std::uint64_t k = 0; k < length; ++k) sum += std::exp(x[(o * length + k) * inner + i] - top);
        for (std::uint64_t k = 0; k < length; ++k)
          want[(o * length + k) * inner + i] = x[(o * length + k) * inner + i] - top - std::log(sum);
      }
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.shape));
    auto op = ops::make_single_axis_op(input->output_port(0), c.axis);
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {input}, "log_softmax");
    expect_on_threads(model, {x}, {c.shape}, want, 1e-6, "log_softmax over axis " + std::to_string(c.axis));
  }
}

// A row whose greatest value leads the others by far has a log-softmax of nearly 0 there: -ln(1 + r)
// for the small remainder r of the other terms, which a sum of floats near 1 would lose. Rows led
// by 8 to 26 (values down to -1e-9), of 203 values, a whole count of vectors and a few more.
TEST(NormalizationThreads, LogSoftmaxOfALeadingValueKeepsItsSmallRemainder) {
  const std::size_t rows = 4, n = 203;
  std::vector<float> x = testing::uniform_floats(rows * n, -6.0f, 6.0f, 403);
  for (std::size_t r = 0; r < rows; ++r) x[r * n + r * 50] = 6.0f + 8.0f + 6.0f * static_cast<float>(r);
  const std::vector<double> want = log_softmax_rows(x, n);
  const core::static_shape shape{rows, n};
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(ops::make_single_axis_op(input->output_port(0), -1)->output_port(0))}, {input},
      "log_softmax");
  std::vector<float> got;
  expect_on_threads(model, {x}, {shape}, want, 1e-6, "led rows", &got);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = r * n + r * 50;
    EXPECT_LT(want[at], 0.0);
    EXPECT_NEAR(got[at], want[at], 1e-5 * std::fabs(want[at])) << "row " << r;
  }
}

TEST(NormalizationThreads, BatchNormalisationOfStatisticsGivenAtRunTime) {
  const std::uint64_t n = 2, channels = 12, h = 40, w = 30;
  const core::static_shape shape{n, channels, h, w}, vector{channels};
  const double epsilon = 1e-3;
  const testing::batch_norm_values v = testing::batch_norm_values_of(channels, epsilon, 411);
  const std::vector<float> x = testing::uniform_floats(n * channels * h * w, -2.0f, 2.0f, 415);
  std::vector<double> want(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t c = i / (h * w) % channels;
    want[i] =
        (x[i] - double{v.mean[c]}) / std::sqrt(double{v.variance[c]} + epsilon) * v.gamma[c] + v.beta[c];
  }
  std::vector<std::shared_ptr<graph::graph_input_node>> inputs{
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape))};
  for (int k = 0; k < 4; ++k)
    inputs.push_back(
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(vector)));
  auto op = std::make_shared<ops::per_channel_vectors_op_v5>(
      inputs[0]->output_port(0), inputs[1]->output_port(0), inputs[2]->output_port(0),
      inputs[3]->output_port(0), inputs[4]->output_port(0), epsilon);
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                {inputs.begin(), inputs.end()}, "batch_norm");
  expect_on_threads(model, {x, v.gamma, v.beta, v.mean, v.variance}, {shape, vector, vector, vector, vector},
                    want, 1e-5, "batch normalisation");
}

}  // namespace
}  // namespace inferium::compute
