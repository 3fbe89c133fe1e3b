/*
 * Checks the step that takes a gather from a scaled table out of the graph and has the product
 * read from a new input that already holds the gathered, scaled rows. make_graph builds the chain,
 * and run_step sweeps it while the step records in a plan which inputs belong together. The main
 * test then plays the host: it computes the rows from the plan's meaning, adds the new input to
 * the model and compares the results with those from before the sweep. The other tests check that
 * a refused match leaves both the plan and the graph untouched.
 */
#include "inferium/plugin/device_steps/scaled_gather_input_step.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

struct gather_graph {
  std::shared_ptr<graph::graph_input_node> index, table, scales;
  graph::node_ptr product;
  std::shared_ptr<graph::model> model;
};

// The defaults fit the step: a row holds 2 * 1024 = 2048 values, in two groups with one scale
// each.
struct gather_options {
  core::element_type table_type = i8;
  core::static_shape table_shape{6, 2, 1024};
  core::static_shape scales_shape{6, 2, 1};
  const char* index_shape = "[1,3]";
  std::int64_t axis = 0;
};

// gather(convert(T), convert(index)) * gather(S, convert(index)), read by one model output.
gather_graph make_graph(const gather_options& o = {}) {
  gather_graph g;
  g.index = input(i32, o.index_shape);
  // Both gathers share this converted index and the same axis, so the rows and their scales are
  // selected alike.
  auto idx = ops::make_element_type_conversion_op(out(g.index), i64);
  g.table = input(o.table_type, text_of(o.table_shape).c_str());
  g.scales = input(f32, text_of(o.scales_shape).c_str());
  auto axis = constant(i64, {}, {o.axis});
  auto rows = ops::make_gather_op_3(out(ops::make_element_type_conversion_op(out(g.table), f32)), out(idx),
                                    out(axis), 0);
  g.product =
      ops::make_multiply_op(out(rows), out(ops::make_gather_op_3(out(g.scales), out(idx), out(axis), 0)));
  g.model = model_of({g.product}, {g.index, g.table, g.scales});
  return g;
}

// The step keeps the address of the plan and fills it during the sweep, so the results are read
// from the caller's object.
bool run_step(const gather_graph& g, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<scaled_gather_input_step>(sweep, &plan);
  return sweep.run_on_model(g.model);
}

TEST(ScaledGatherInputStep, TheProductIsReadFromTheGatheredRowsOfTheScaledTable) {
  struct shape_case {
    core::static_shape table, scales;
  };
  // The same 2048 values per row in two layouts: two groups of 1024 with a scale each, and one
  // flat row with a single scale.
  for (const auto& c : {shape_case{{6, 2, 1024}, {6, 2, 1}}, shape_case{{6, 2048}, {6, 1}}}) {
    SCOPED_TRACE(text_of(c.table));
    gather_options o;
    o.table_shape = c.table;
    o.scales_shape = c.scales;
    auto g = make_graph(o);
    const std::uint64_t rows = 6, row = 2048;
    const std::uint64_t groups = c.table.size() == 3 ? 2 : 1;
    std::vector<double> tv(rows * row), sv(rows * groups);
    for (std::size_t i = 0; i < tv.size(); ++i)
      tv[i] = static_cast<double>(static_cast<int>(i * 7 % 31) - 15);
    // The scales all differ, from 0.125 upwards, so picking the scale of a wrong row or group
    // changes the result.
    for (std::size_t i = 0; i < sv.size(); ++i) sv[i] = 0.125 * static_cast<double>(i + 1);
    // Out of order and not starting at 0, so rows taken in table order would be noticed.
    const std::vector<double> index{5, 0, 3};
    std::vector<fed_value> fed{{i32, {1, 3}, index}, {i8, c.table, tv}, {f32, c.scales, sv}};
    const auto before = evaluate_model(*g.model, fed)[0];
    input_repack_plan plan;
    EXPECT_TRUE(run_step(g, plan));
    ASSERT_EQ(plan.flattened_inputs.size(), 1u);
    // The key is the flattened input that the step made, and the triple names the original inputs
    // it stands for.
    const auto& [f, triple] = *plan.flattened_inputs.begin();
    EXPECT_EQ(triple.first, g.table);
    // This chain has just a table and its scales, so the middle place stays null.
    EXPECT_EQ(triple.second, nullptr);
    EXPECT_EQ(triple.third, g.scales);
    EXPECT_EQ(f->single_output_static_shape(), (core::static_shape{6, 2048}));
    ASSERT_TRUE(plan.gathered_input.has_value());
    graph::node_ptr n = plan.gathered_input->first;
    EXPECT_EQ(plan.gathered_input->second, f);
    EXPECT_EQ(plan.gathered_input->third, g.index);
    // The index shape {1,3} followed by the row length 2048; the grouping of the table is not kept
    // here.
    EXPECT_EQ(n->single_output_static_shape(), (core::static_shape{1, 3, 2048}));
    EXPECT_NE(g.model->results()[0]->input_source_node(0), g.product);
    // The host fills the gathered input with the selected rows of T * S.
    std::vector<double> gathered;
    for (double r : index)
      for (std::uint64_t k = 0; k < row; ++k) {
        const auto ri = static_cast<std::uint64_t>(r);
        // k / (row / groups) is the group within the row. For row 5, k = 1500 and two groups it is
        // 1500 / 1024 = 1, so the scale is sv[5 * 2 + 1] = 1.5.
        gathered.push_back(tv[ri * row + k] * sv[ri * groups + k / (row / groups)]);
      }
    // The step leaves the new input out of the model's parameters, so it is added here before the
    // model can be evaluated. It goes last, and its values are therefore appended last to fed.
    g.model->add_parameters({std::dynamic_pointer_cast<graph::graph_input_node>(n)});
    g.model->validate();
    // For the grouped table the gathered {1,3,2048} has to be brought back to {1,3,2,1024}, the
    // shape the readers of the product expect.
    EXPECT_EQ(g.model->results()[0]->input_static_shape(0), g.product->single_output_static_shape());
    // The new input is f16. The products are multiples of 0.125 of at most 22.5 in size, which f16
    // holds exactly.
    fed.push_back({f16, {1, 3, 2048}, gathered});
    expect_near_values(evaluate_model(*g.model, fed)[0], before, 2e-3);
  }
}

TEST(ScaledGatherInputStep, MatchesThatDoNotFitPlanNothing) {
  struct skip_case {
    const char* name;
    gather_options options;
  };
  std::vector<skip_case> cases;
  {
    gather_options o;
    // One value short of the 2048 per row that the accepted tables have.
    o.table_shape = {6, 2047};
    o.scales_shape = {6, 1};
    cases.push_back({"rows of 2047", o});
  }
  {
    gather_options o;
    o.table_type = u8;
    cases.push_back({"unsigned table", o});
  }
  {
    // The plan takes an index of one row only; the step answers false instead of failing.
    gather_options o;
    o.index_shape = "[2,3]";
    cases.push_back({"index of two rows", o});
  }
  {
    gather_options o;
    // Gathering {2,2048} by an index of shape [2] gives {2,2048} again, so the result looks like
    // the table itself and the rank of the index has to decide.
    o.table_shape = {2, 2048};
    o.scales_shape = {2, 1};
    o.index_shape = "[2]";
    o.axis = 0;
    cases.push_back({"index of rank 1", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    input_repack_plan plan;
    EXPECT_FALSE(run_step(g, plan));
    // The plan is checked along with the graph, since an entry left by a refused match would
    // describe an input that the graph does not read.
    EXPECT_TRUE(plan.flattened_inputs.empty());
    EXPECT_FALSE(plan.gathered_input.has_value());
    EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.product);
  }
}

TEST(ScaledGatherInputStep, AGatherAlongAnotherAxisIsLeftAlone) {
  // {2, 2, 1024} gathered along axis 1 by a {1, 2} index gives {2, 1, 2, 1024}: rows of 2048 like
  // those of the table, but not rows of the table; only the axis tells.
  gather_options o;
  o.table_shape = {2, 2, 1024};
  o.scales_shape = {2, 2, 1};
  o.index_shape = "[1,2]";
  o.axis = 1;
  auto g = make_graph(o);
  input_repack_plan plan;
  EXPECT_FALSE(run_step(g, plan));
  EXPECT_TRUE(plan.flattened_inputs.empty());
  EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.product);
}

TEST(ScaledGatherInputStep, ANullPlanIsRejected) {
  // The constructor itself throws, so a step without a plan never gets into a sweep.
  EXPECT_THROW(scaled_gather_input_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
