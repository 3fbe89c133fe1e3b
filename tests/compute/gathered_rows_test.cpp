/*
 * Builds a small graph that gathers one row at the end of a row-wise chain, then checks that
 * gather_rows_early moves the gather ahead of the chain without changing the result. A case goes
 * through model_of, the rewrite, a shape check on the matrix product, and a run of the plan built
 * from the rewritten model. The expected row comes from reference, which repeats the chain by hand
 * with the same scale, weights and bias, so a change to the steps in model_of needs the same
 * change there.
 */
#include "inferium/compute/plan/gathered_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"

namespace inferium::compute {
namespace {

constexpr std::uint64_t rows = 5, depth = 8, columns = 6;

// 0.1 * ((k * 37 + seed) % 23 - 11): values of both signs, none repeating within a row.
std::vector<float> values(std::uint64_t count, std::uint64_t seed) {
  std::vector<float> v(count);
  for (std::uint64_t k = 0; k < count; ++k)
    v[k] = 0.1f * static_cast<float>(static_cast<std::int64_t>((k * 37 + seed) % 23) - 11);
  return v;
}

graph::output_port f32(const core::static_shape& shape, const std::vector<float>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, v)->output_port(0);
}
graph::output_port i64(const core::static_shape& shape, const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, v)->output_port(0);
}

const std::vector<float> scale = values(depth, 3), weights = values(depth * columns, 5),
                         bias = values(columns, 7);

// The row-wise chain of a transformer's last steps before its class token is picked, from x + y:
// erf(((h - mean(h)) * scale) W) + bias, then row `index` of axis 1 gathered and doubled.
struct chain_case {
  // Also the suffix of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  std::string name;
  std::int64_t index;     // counted from the end when negative
  bool sum_is_output;     // h is also a model output: the gather goes ahead of the steps after it only
  bool gather_is_output;  // the gathered row is the output itself, not doubled: it stays where it is
};

struct chain_model {
  std::shared_ptr<graph::model> model;
  // The matrix product node, kept so that the test can read its shape after the rewrite.
  graph::node_ptr product;
};

chain_model model_of(const chain_case& c) {
  const core::partial_shape shape = core::partial_shape_from_static_shape({1, rows, depth});
  auto x = graph::make_graph_input_node(core::element_type_f32, shape);
  auto y = graph::make_graph_input_node(core::element_type_f32, shape);
  auto h = ops::make_element_wise_add_op(x->output_port(0), y->output_port(0));
  // The mean runs along axis 2, inside one row, so no row depends on another; that is what lets
  // the gather go first.
  auto mean = ops::make_mean_reduction_op(h->output_port(0), i64({1}, {2}), true);
  auto centred = ops::make_subtraction_op(h->output_port(0), mean->output_port(0));
  auto scaled = ops::make_multiply_op(centred->output_port(0), f32({depth}, scale));
  auto product = ops::make_matrix_multiply_op(scaled->output_port(0), f32({depth, columns}, weights));
  auto erf = ops::make_error_function_op(product->output_port(0));
  auto biased = ops::make_element_wise_add_op(erf->output_port(0), f32({1, 1, columns}, bias));
  // Index and axis are scalars, so the gather drops axis 1: {1, 5, 6} becomes {1, 6}.
  auto picked = ops::make_gather_op_3(biased->output_port(0), i64({}, {c.index}), i64({}, {1}), 0);
  graph::output_port out = picked->output_port(0);
  if (!c.gather_is_output) out = ops::make_multiply_op(out, f32({}, {2.0f}))->output_port(0);
  std::vector<std::shared_ptr<graph::result_node>> results = {graph::make_result_node(out)};
  // This second reader needs all five rows of h, so h itself cannot shrink to the picked one.
  if (c.sum_is_output) results.push_back(graph::make_result_node(h->output_port(0)));
  return {graph::model::construct_results_parameters(results, {x, y}, c.name), product};
}

// The picked row of the chain in double precision.
std::vector<double> reference(const std::vector<float>& x, const std::vector<float>& y, const chain_case& c) {
  // Adding the unsigned rows turns a negative index into a row by wrap-around: -2 + 5 gives 3.
  const std::uint64_t row = static_cast<std::uint64_t>(c.index < 0 ? c.index + rows : c.index);
  std::vector<double> h(depth);
  double mean = 0.0;
  for (std::uint64_t k = 0; k < depth; ++k) {
    h[k] = static_cast<double>(x[row * depth + k]) + static_cast<double>(y[row * depth + k]);
    mean += h[k] / depth;
  }
  std::vector<double> out(columns);
  for (std::uint64_t n = 0; n < columns; ++n) {
    double sum = 0.0;
    // The weights are row-major, depth by columns: k = 2, n = 3 reads element 2 * 6 + 3 = 15.
    for (std::uint64_t k = 0; k < depth; ++k) sum += (h[k] - mean) * scale[k] * weights[k * columns + n];
    out[n] = (std::erf(sum) + bias[n]) * (c.gather_is_output ? 1.0 : 2.0);
  }
  return out;
}

class GatheredRows : public ::testing::TestWithParam<chain_case> {};

TEST_P(GatheredRows, TheChainComputesThePickedRowAloneWhereOnlyTheGatherReadsIt) {
  const chain_case& c = GetParam();
  const chain_model m = model_of(c);
  const bool moves = !c.gather_is_output;
  EXPECT_EQ(gather_rows_early(*m.model), moves ? 1u : 0u);
  // A second call must find nothing left to move.
  EXPECT_EQ(gather_rows_early(*m.model), 0u);
  // A moved gather leaves the product one row, {1, 6}; otherwise it keeps {1, 5, 6}.
  const core::static_shape product_shape =
      moves ? core::static_shape{1, columns} : core::static_shape{1, rows, columns};
  EXPECT_EQ(m.product->output_static_shape(0), product_shape);

  std::vector<float> x = values(rows * depth, 11), y = values(rows * depth, 13);
  auto plan = execution_plan::build(m.model);
  plan_workspace workspace(*plan);
  // Outputs follow the order of the results in model_of: the picked row, then h if requested.
  tensor_list outputs(c.sum_is_output ? 2 : 1);
  plan->run(workspace,
            {core::tensor_handle_wrap_memory(core::element_type_f32, {1, rows, depth}, x.data()),
             core::tensor_handle_wrap_memory(core::element_type_f32, {1, rows, depth}, y.data())},
            outputs);
  // Fatal on a mismatch, because the loop below reads this many elements through a raw pointer.
  ASSERT_EQ(core::tensor_handle_element_count(outputs[0]), columns);
  const float* got = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  const std::vector<double> want = reference(x, y, c);
  for (std::uint64_t n = 0; n < columns; ++n) EXPECT_NEAR(got[n], want[n], 1e-5) << n;
  if (c.sum_is_output) {
    ASSERT_EQ(core::tensor_handle_element_count(outputs[1]), rows * depth);
    const float* sum = static_cast<const float*>(core::tensor_handle_data(outputs[1]));
    // Compared exactly, as h is a single float addition of the same inputs.
    for (std::uint64_t k = 0; k < rows * depth; ++k) EXPECT_EQ(sum[k], x[k] + y[k]) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, GatheredRows,
                         ::testing::Values(chain_case{"first_row", 0, false, false},
                                           chain_case{"row_from_the_end", -2, false, false},
                                           chain_case{"sum_read_elsewhere", 3, true, false},
                                           chain_case{"gather_is_the_output", 1, false, true}),
                         [](const ::testing::TestParamInfo<chain_case>& info) { return info.param.name; });

}  // namespace
}  // namespace inferium::compute
