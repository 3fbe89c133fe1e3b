/*
 * Checks two steps that replace several gathers from compressed table inputs with one gather from
 * a new input holding the decompressed table. scaled_graph and zero_point_graph build the two
 * accepted patterns, run_step runs one step, and host_table computes the data that belongs in the
 * planned input. The main test evaluates the graph before and after the step on the same data,
 * while the rejection test expects an empty plan and an unchanged source of the root.
 */
#include "inferium/plugin/device_steps/input_table_gather_steps.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// z stays null in a scaled graph. root is the final conversion, which survives the step, so the
// tests look at what it reads to see whether the pattern was replaced.
struct table_graph {
  std::shared_ptr<graph::graph_input_node> index, w, z, s;
  graph::node_ptr root;
  std::shared_ptr<graph::model> model;
};

// With the defaults, a [1,4] index into [6,2,3] gathers {1, 4, 2, 3}, which reshape_to folds to
// {1, 4, 6}. s_shape also serves the zero points, and reshape_to is read by scaled_graph alone.
struct table_options {
  const char* w_shape = "[6,2,3]";
  const char* s_shape = "[6,2,1]";
  std::int64_t axis = 0;
  bool convert_index = true;
  const char* index_shape = "[1,4]";
  std::vector<std::int64_t> reshape_to{1, 4, 6};
};

graph::node_ptr gather(const graph::node_ptr& data, const graph::node_ptr& index, std::int64_t axis) {
  return ops::make_gather_op_3(out(data), out(index), out(constant(i64, {}, {axis})), 0);
}

graph::node_ptr index_value(table_graph& g, bool convert, const char* shape) {
  g.index = input(i32, shape);
  return convert ? graph::node_ptr(ops::make_element_type_conversion_op(out(g.index), i64))
                 : graph::node_ptr(g.index);
}

// convert(reshape(convert(gather(W)) * gather(S), target))
table_graph scaled_graph(const table_options& o = {}) {
  table_graph g;
  // The gathers of a graph share this one index node, while each gets an axis constant of its own.
  graph::node_ptr idx = index_value(g, o.convert_index, o.index_shape);
  g.w = input(i8, o.w_shape);
  g.s = input(f32, o.s_shape);
  auto product =
      ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(gather(g.w, idx, o.axis)), f32)),
                            out(gather(g.s, idx, o.axis)));
  auto target = constant(i64, {o.reshape_to.size()}, o.reshape_to);
  auto reshaped = ops::make_shape_reinterpret_op(out(product), out(target), false);
  g.root = ops::make_element_type_conversion_op(out(reshaped), f32);
  // The evaluation data has to follow this order of inputs; the planned input joins at the end
  // later.
  g.model = model_of({g.root}, {g.index, g.w, g.s});
  return g;
}

// convert((convert(gather(W)) - convert(gather(Z))) * gather(S))
table_graph zero_point_graph(const table_options& o = {}) {
  table_graph g;
  graph::node_ptr idx = index_value(g, o.convert_index, o.index_shape);
  g.w = input(u8, o.w_shape);
  g.z = input(u8, o.s_shape);
  g.s = input(f32, o.s_shape);
  auto difference =
      ops::make_subtraction_op(out(ops::make_element_type_conversion_op(out(gather(g.w, idx, o.axis)), f32)),
                               out(ops::make_element_type_conversion_op(out(gather(g.z, idx, o.axis)), f32)));
  // No reshape follows here, so the root reads the unfolded {1, 4, 2, 3} product.
  auto product = ops::make_multiply_op(out(difference), out(gather(g.s, idx, o.axis)));
  g.root = ops::make_element_type_conversion_op(out(product), f32);
  g.model = model_of({g.root}, {g.index, g.w, g.z, g.s});
  return g;
}

template <typename Step>
bool run_step(const table_graph& g, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<Step>(sweep, &plan);
  return sweep.run_on_model(g.model);
}

// The host's table for {6, 2, 3} weights with {6, 2, 1} scales (and zero points): row r holds
// (W[r, g, k] - Z[r, g]) * S[r, g] for g, k in order.
std::vector<double> host_table(const std::vector<double>& w, const std::vector<double>& z,
                               const std::vector<double>& s) {
  std::vector<double> t(36);
  // Each row is flattened to 2 * 3 = 6 values, and an empty z counts as zero. For r = 1, g = 1, k
  // = 2, the weight is element 6 + 3 + 2 = 11 and its scale is element 1 * 2 + 1 = 3.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 3; ++k)
        t[r * 6 + g * 3 + k] = (w[r * 6 + g * 3 + k] - (z.empty() ? 0 : z[r * 2 + g])) * s[r * 2 + g];
  return t;
}

TEST(DecompressedInputTableGatherSteps, BothMembersReadOneGatherFromTheHostTable) {
  // The index repeats row 4 and reaches the first and last rows, 0 and 5, out of order.
  const std::vector<double> index{4, 0, 5, 4};
  std::vector<double> w(36), z(12), s(12);
  // The weights stay within 0 to 12, which both i8 and u8 hold. The scales are multiples of an
  // eighth, so the values of the host table are small enough to be exact in f16.
  for (int i = 0; i < 36; ++i) w[i] = (i * 7) % 13;
  for (int i = 0; i < 12; ++i) z[i] = i % 5, s[i] = 0.25 + 0.125 * i;
  for (bool zero_point : {false, true}) {
    for (bool convert_index : {true, false}) {
      SCOPED_TRACE(std::to_string(zero_point) + std::to_string(convert_index));
      table_options o;
      o.convert_index = convert_index;
      table_graph g = zero_point ? zero_point_graph(o) : scaled_graph(o);
      const core::element_type wt = zero_point ? u8 : i8;
      std::vector<fed_value> fed{{i32, {1, 4}, index}, {wt, {6, 2, 3}, w}};
      if (zero_point) fed.push_back({u8, {6, 2, 1}, z});
      fed.push_back({f32, {6, 2, 1}, s});
      // This has to be evaluated before the step, which changes the same graph in place.
      const auto before = evaluate_model(*g.model, fed)[0];
      input_repack_plan plan;
      EXPECT_TRUE(zero_point ? run_step<zero_point_input_table_gather_step>(g, plan)
                             : run_step<reshaped_scaled_input_table_gather_step>(g, plan));
      ASSERT_EQ(plan.flattened_inputs.size(), 1u);
      // The key is the new input, and the triple lists its sources: weights, zero points or null,
      // and scales.
      const auto& [n, triple] = *plan.flattened_inputs.begin();
      EXPECT_EQ(triple.first, g.w);
      EXPECT_EQ(triple.second, zero_point ? graph::node_ptr(g.z) : nullptr);
      EXPECT_EQ(triple.third, g.s);
      EXPECT_EQ(n->single_output_static_shape(), (core::static_shape{6, 6}));
      EXPECT_EQ(n->single_output_element_type(), f16);
      auto* new_gather = dynamic_cast<ops::gather_op_3*>(g.root->input_source_node(0).get());
      ASSERT_NE(new_gather, nullptr);
      // The new gather has to reuse the index node the old ones read: the conversion, found here
      // as a reader of the index, or the index input itself.
      EXPECT_EQ(new_gather->input_source_node(1),
                convert_index ? g.index->output_target_inputs(0).begin()->node()->shared_from_this()
                              : graph::node_ptr(g.index));
      // The step leaves the new input in the plan without listing it in the model, so it must be
      // added before validation. It goes last, which is why its data is appended to fed.
      g.model->add_parameters({std::dynamic_pointer_cast<graph::graph_input_node>(n)});
      g.model->validate();
      fed.push_back({f16, {6, 6}, host_table(w, zero_point ? z : std::vector<double>{}, s)});
      const auto after = evaluate_model(*g.model, fed)[0];
      expect_near_values(after, before, 2e-3);
    }
  }
}

TEST(DecompressedInputTableGatherSteps, RankTwoWeightsNeedNoReshapeBehindTheNewInput) {
  table_options o;
  o.w_shape = "[6,6]";
  o.s_shape = "[6,1]";
  auto g = zero_point_graph(o);
  input_repack_plan plan;
  // With [6,6] weights the planned {6, 6} input already has the shape of the weights, so the new
  // gather can read it directly.
  EXPECT_TRUE(run_step<zero_point_input_table_gather_step>(g, plan));
  graph::node_ptr n = plan.flattened_inputs.begin()->first;
  EXPECT_EQ(g.root->input_source_node(0)->input_source_node(0), n);
}

TEST(DecompressedInputTableGatherSteps, MatchesThatDoNotFitPlanNothing) {
  struct skip_case {
    const char* name;
    bool zero_point;
    table_options options;
  };
  std::vector<skip_case> cases;
  // Square tables gathered along axis 1 by a {4} index have the shape a row gather would have:
  // only the axis tells them apart.
  for (bool zero_point : {false, true}) {
    // By row or by column, a {4} index into a [4,4] table gives {4, 4}, so a check on shapes alone
    // would accept this graph.
    table_options o;
    o.w_shape = "[4,4]";
    o.s_shape = "[4,4]";
    o.index_shape = "[4]";
    o.axis = 1;
    o.reshape_to = {4, 4};
    cases.push_back(
        {zero_point ? "zero point, gather along axis 1" : "scaled, gather along axis 1", zero_point, o});
  }
  {
    table_options o;
    // {4, 6} holds the same 24 values but drops the leading 1, whereas gathering rows of six with
    // a [1,4] index gives {1, 4, 6}.
    o.reshape_to = {4, 6};
    cases.push_back({"reshape to another shape", false, o});
  }
  {
    table_options o;
    // The element count is still 36 and the default reshape still fits, so the rank of the weights
    // is the only difference from the accepted graph.
    o.w_shape = "[6,1,2,3]";
    o.s_shape = "[6,1,2,1]";
    cases.push_back({"scaled, weights of rank 4", false, o});
  }
  {
    table_options o;
    o.w_shape = "[6,1,2,3]";
    o.s_shape = "[6,1,2,1]";
    cases.push_back({"zero point, weights of rank 4", true, o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_graph g = c.zero_point ? zero_point_graph(c.options) : scaled_graph(c.options);
    // Keeping the old source shows that a declined match leaves the root's input as it was.
    graph::node_ptr before = g.root->input_source_node(0);
    input_repack_plan plan;
    EXPECT_FALSE(c.zero_point ? run_step<zero_point_input_table_gather_step>(g, plan)
                              : run_step<reshaped_scaled_input_table_gather_step>(g, plan));
    EXPECT_TRUE(plan.flattened_inputs.empty());
    EXPECT_EQ(g.root->input_source_node(0), before);
  }
}

TEST(DecompressedInputTableGatherSteps, ANullPlanIsRejected) {
  // Both constructors must refuse a null plan, so the error comes before any graph is matched.
  EXPECT_THROW(reshaped_scaled_input_table_gather_step(nullptr), core::general_error);
  EXPECT_THROW(zero_point_input_table_gather_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
