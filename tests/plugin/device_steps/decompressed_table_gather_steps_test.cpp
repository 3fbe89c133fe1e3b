/*
 * Builds small compressed tables whose decompression feeds a gather, runs one rewrite step over
 * each, and checks that the step either replaces the gather or leaves it alone. The sweep changes
 * the model in place, so the value test evaluates the model once before the sweep and once after
 * it and compares the two results. Where no rewrite is expected, the tests look at the sweep's
 * return value, and the table of such cases also checks that the model still ends in the same
 * gather node.
 */
#include "inferium/plugin/device_steps/decompressed_table_gather_steps.hpp"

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

enum class member { zero_point, scaled, reshaped_scaled };

// The defaults are a case that the zero point and scaled steps do rewrite: five rows of four, one
// scale per row, gathered by row. reshape_to is read only for member::reshaped_scaled.
struct table_options {
  core::static_shape table{5, 4};
  core::static_shape scale{5, 1};
  core::element_type scale_type = f16;
  std::vector<std::int64_t> reshape_to{5, 4};
  std::int64_t axis = 0;
  std::int64_t batch = 0;
  const char* index_shape = "[1,3]";
  bool convert_index = true;
};

// Holding gather here keeps the node alive after a sweep has replaced it, so comparing pointers
// with the new result node stays meaningful.
struct table_graph {
  std::shared_ptr<graph::graph_input_node> index;
  graph::node_ptr gather, index_value;
  std::shared_ptr<graph::model> model;
};

std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t c = 1;
  for (auto d : s) c *= d;
  return c;
}

// Element i is scale * (i * 7 % modulo + offset). With modulo 15 and offset -7 the list starts -7,
// 0, 7, -1 and stays within -7 to 7. The remainder is unsigned, so it is cast to int before a
// negative offset is added; otherwise small remainders would wrap.
graph::node_ptr constant_of(core::element_type type, const core::static_shape& shape, double scale,
                            int modulo, int offset) {
  std::vector<float> v(count_of(shape));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(scale * (static_cast<int>(i * 7 % modulo) + offset));
  return std::make_shared<graph::constant_node>(type, shape, v);
}

table_graph make_graph(member kind, const table_options& o = {}) {
  table_graph g;
  g.index = input(i32, o.index_shape);
  g.index_value = o.convert_index ? graph::node_ptr(ops::make_element_type_conversion_op(out(g.index), i64))
                                  : graph::node_ptr(g.index);
  graph::node_ptr table;
  if (kind == member::zero_point) {
    auto c1 = constant_of(u8, o.table, 1, 13, 0);
    // The five row zero points come out as 0, 2, 4, 1, 3, so reordering the table without them
    // changes the result.
    auto c2 = constant_of(u8, o.scale, 1, 5, 0);
    auto c3 = constant_of(o.scale_type, o.scale, 0.125, 9, 1);
    auto d = ops::make_subtraction_op(out(ops::make_element_type_conversion_op(out(c1), f16)),
                                      out(ops::make_element_type_conversion_op(out(c2), f16)));
    table = ops::make_multiply_op(out(d), out(c3));
  } else {
    auto c1 = constant_of(i8, o.table, 1, 15, -7);
    auto c2 = constant_of(o.scale_type, o.scale, 0.125, 9, 1);
    // The weights take the scale's own type here, so an f32 scale moves the whole multiply to f32,
    // while the zero point branch converts to f16 regardless.
    const core::element_type t = o.scale_type;
    table = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(c1), t)), out(c2));
    if (kind == member::reshaped_scaled)
      table = ops::make_shape_reinterpret_op(out(table),
                                             out(constant(i64, {o.reshape_to.size()}, o.reshape_to)), false);
  }
  auto converted = ops::make_element_type_conversion_op(out(table), f32);
  g.gather =
      ops::make_gather_op_3(out(converted), out(g.index_value), out(constant(i64, {}, {o.axis})), o.batch);
  g.model = model_of({g.gather}, {g.index});
  return g;
}

// Only the step under test joins the sweep, so a match by one of the other two cannot hide its
// failure.
bool run_member(member kind, const table_graph& g) {
  rewrite_sweep sweep;
  switch (kind) {
    case member::zero_point:
      add_step_to_sweep<zero_point_table_gather_step>(sweep);
      break;
    case member::scaled:
      add_step_to_sweep<scaled_table_gather_step>(sweep);
      break;
    case member::reshaped_scaled:
      add_step_to_sweep<reshaped_scaled_table_gather_step>(sweep);
      break;
  }
  const bool changed = sweep.run_on_model(g.model);
  g.model->validate();
  return changed;
}

TEST(DecompressedTableGatherSteps, GatheringBeforeDecompressingGivesTheSameRows) {
  struct value_case {
    const char* name;
    member kind;
    table_options options;
  };
  std::vector<value_case> cases;
  cases.push_back({"zero point", member::zero_point, {}});
  cases.push_back({"scaled", member::scaled, {}});
  {
    table_options o;
    o.convert_index = false;
    o.index_shape = "[3]";
    cases.push_back({"scaled, index read directly", member::scaled, o});
  }
  {
    table_options o;
    // A single scale row serves all five table rows, so it cannot be gathered with the same
    // indices: index 4 would lie past its end.
    o.scale = {1, 4};
    cases.push_back({"scaled, one scale row for all", member::scaled, o});
  }
  {
    table_options o;
    // Each row is stored as two groups of two with a scale per group. The reshape to {5, 4} keeps
    // the leading 5, so row k holds the same data on both sides of it.
    o.table = {5, 2, 2};
    o.scale = {5, 2, 1};
    o.reshape_to = {5, 4};
    cases.push_back({"reshaped scaled", member::reshaped_scaled, o});
  }
  {
    table_options o;
    o.axis = -2;
    cases.push_back({"zero point, axis from the end", member::zero_point, o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.kind, c.options);
    // Indices 4, 0, 2 pick the last, first and middle rows out of order, so simply taking the
    // leading rows would not match.
    const std::vector<fed_value> fed{{i32, g.index->single_output_static_shape(), {4, 0, 2}}};
    const auto before = evaluate_model(*g.model, fed)[0];
    const core::static_shape shape = g.gather->output_static_shape(0);
    EXPECT_TRUE(run_member(c.kind, g));
    graph::node_ptr result = g.model->results()[0]->input_source_node(0);
    EXPECT_NE(result, g.gather);
    EXPECT_EQ(result->single_output_element_type(), f32);
    EXPECT_EQ(result->single_output_static_shape(), shape);
    expect_near_values(evaluate_model(*g.model, fed)[0], before, 1e-3);
  }
}

TEST(DecompressedTableGatherSteps, GathersThatDoNotCommuteWithTheDecompressionAreLeftAlone) {
  struct skip_case {
    const char* name;
    member kind;
    table_options options;
  };
  std::vector<skip_case> cases;
  auto add = [&](const char* name, member kind, auto edit) {
    table_options o;
    edit(o);
    cases.push_back({name, kind, o});
  };
  add("gather along axis 1", member::scaled, [](table_options& o) {
    o.axis = 1;
    o.table = {4, 4};
    o.scale = {4, 1};
  });
  add("batched gather", member::zero_point, [](table_options& o) {
    o.batch = 1;
    o.axis = 1;
    o.index_shape = "[5,3]";
  });
  // {4} scales broadcast along each row, one per column.
  add("scale per column", member::scaled, [](table_options& o) {
    // The scale length 4 also equals the row count, but broadcasting aligns it with the last axis,
    // so sizes alone do not show that it belongs to the columns.
    o.scale = {4};
    o.table = {4, 4};
  });
  add("32-bit float scale", member::scaled, [](table_options& o) { o.scale_type = f32; });
  add("reshape that regroups rows", member::reshaped_scaled, [](table_options& o) {
    // Four leading rows become eight, so gathered row 5 is group 1 of stored row 2, and the same
    // index no longer works before the reshape.
    o.table = {4, 2, 3};
    o.scale = {4, 2, 1};
    o.reshape_to = {8, 3};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.kind, c.options);
    EXPECT_FALSE(run_member(c.kind, g));
    EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.gather);
  }
}

// The table is built like the default scaled one, which does get rewritten; what differs is the
// index, which comes from a multiply rather than from an input or its conversion.
TEST(DecompressedTableGatherSteps, IndicesFromAComputationDoNotMatch) {
  auto a = input(i32, "[1,3]");
  auto idx = ops::make_multiply_op(out(a), out(a));
  auto c1 = constant_of(i8, {5, 4}, 1, 15, -7);
  auto c2 = constant_of(f16, {5, 1}, 0.125, 9, 1);
  auto table = ops::make_element_type_conversion_op(
      out(ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(c1), f16)), out(c2))), f32);
  auto gather = ops::make_gather_op_3(out(table), out(idx), out(constant(i64, {}, {0})), 0);
  auto m = model_of({gather}, {a});
  rewrite_sweep sweep;
  add_step_to_sweep<scaled_table_gather_step>(sweep);
  EXPECT_FALSE(sweep.run_on_model(m));
}

}  // namespace
}  // namespace inferium::transformations
