/*
 * Checks the device step that replaces a gather of table rows with a new graph input holding the
 * rows already gathered, as 16-bit floats. Apart from the null-plan check, the tests build a small
 * graph with gather_of, run the step alone through run_step, and then inspect the plan, the
 * table's element type or the readers of the gather. The plan is where the step reports its new
 * input, so accepted graphs expect gathered_input to be set, while declined ones expect a false
 * return and an empty entry.
 */
#include "inferium/plugin/device_steps/gathered_input_table_step.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

struct table_graph {
  std::shared_ptr<graph::graph_input_node> table, index;
  graph::node_ptr gather;
};

table_graph gather_of(core::element_type type, const char* table_shape, const char* index_shape,
                      bool convert_index, std::int64_t axis = 0) {
  table_graph g;
  g.table = input(type, table_shape);
  g.index = input(i32, index_shape);
  graph::node_ptr idx = g.index;
  // The gather may read the i32 index directly or through a conversion. g.index stays the graph
  // input in both cases, because that is the node the plan has to name.
  if (convert_index) idx = ops::make_element_type_conversion_op(out(g.index), core::element_type_i64);
  g.gather =
      ops::make_gather_op_3(out(g.table), out(idx), out(constant(core::element_type_i64, {}, {axis})), 0);
  return g;
}

bool run_step(const std::shared_ptr<graph::model>& m, input_repack_plan& plan) {
  rewrite_sweep sweep;
  // The step writes through this pointer while the sweep runs, so the caller's plan has to outlive
  // the run.
  add_step_to_sweep<gathered_input_table_step>(sweep, &plan);
  return sweep.run_on_model(m);
}

TEST(GatheredInputTableStep, TwoReadersReadTheNewInputConvertedBackForAnF32Table) {
  for (core::element_type type : {f32, f16}) {
    SCOPED_TRACE(core::element_type_name(type));
    // The f32 round also converts the index and the f16 round does not, so the two rounds cover
    // both index forms.
    auto g = gather_of(type, "[3000,2048]", "[1,7]", type == f32);
    auto r1 = graph::make_result_node(out(g.gather));
    auto r2 = graph::make_result_node(out(g.gather));
    auto m = graph::model::construct_from_outputs({r1, r2}, {g.table, g.index});
    input_repack_plan plan;
    EXPECT_TRUE(run_step(m, plan));
    ASSERT_TRUE(plan.gathered_input.has_value());
    graph::node_ptr n = plan.gathered_input->first;
    EXPECT_EQ(plan.gathered_input->second, g.table);
    EXPECT_EQ(plan.gathered_input->third, g.index);
    // A [1,7] index picks seven rows of 2048 values, which gives {1, 7, 2048}.
    EXPECT_EQ(n->single_output_static_shape(), (core::static_shape{1, 7, 2048}));
    EXPECT_EQ(n->single_output_element_type(), f16);
    EXPECT_EQ(g.table->single_output_element_type(), f16);
    // An f32 table is retyped and noted for the host; an f16 table already has the wanted type and
    // gets no entry.
    EXPECT_EQ(plan.f16_inputs.count(g.table), type == f32 ? 1u : 0u);
    for (const auto& r : {r1, r2}) {
      graph::node_ptr source = r->input_source_node(0);
      if (type == f16) {
        EXPECT_EQ(source, n);
      } else {
        // These readers were built for f32 values, so a conversion has to stand between them and
        // the f16 input.
        ASSERT_NE(dynamic_cast<ops::element_type_conversion_op*>(source.get()), nullptr);
        EXPECT_EQ(source->input_source_node(0), n);
        EXPECT_EQ(source->single_output_element_type(), f32);
      }
    }
    // Both readers share one conversion instead of getting one each.
    EXPECT_EQ(r1->input_source_node(0), r2->input_source_node(0));
    EXPECT_TRUE(g.gather->output_target_inputs(0).empty());
  }
}

TEST(GatheredInputTableStep, RowLengthBelowTheLimitIsLeftAlone) {
  auto g = gather_of(f16, "[3000,2047]", "[1,7]", false);
  // Listing the gather twice gives it two readers, so the row length of 2047 is the only thing
  // left to refuse.
  auto m = model_of({g.gather, g.gather}, {g.table, g.index});
  input_repack_plan plan;
  EXPECT_FALSE(run_step(m, plan));
  EXPECT_FALSE(plan.gathered_input.has_value());
}

TEST(GatheredInputTableStep, ASingleReaderMustBeAConversion) {
  for (bool conversion : {false, true}) {
    SCOPED_TRACE(conversion);
    auto g = gather_of(f16, "[3000,2048]", "[1,7]", false);
    graph::node_ptr reader =
        conversion
            ? graph::node_ptr(ops::make_element_type_conversion_op(out(g.gather), f32))
            : graph::node_ptr(ops::make_element_wise_add_op(out(g.gather), out(input(f16, "[1,7,2048]"))));
    graph::parameter_list inputs{g.table, g.index};
    // The addition's second operand was created inline, so it is fetched back here to be listed
    // among the model's inputs.
    if (!conversion)
      inputs.push_back(std::static_pointer_cast<graph::graph_input_node>(reader->input_source_node(1)));
    auto m = model_of({reader}, inputs);
    input_repack_plan plan;
    EXPECT_EQ(run_step(m, plan), conversion);
    EXPECT_EQ(plan.gathered_input.has_value(), conversion);
    if (conversion) {
      EXPECT_EQ(reader->input_source_node(0), plan.gathered_input->first);
    }
  }
}

TEST(GatheredInputTableStep, IntegerTablesAndUnsuitedIndexShapesAreLeftAlone) {
  struct skip_case {
    core::element_type type;
    const char* index;
  };
  for (const auto& c : {skip_case{i8, "[1,7]"}, skip_case{f32, "[2,7]"}, skip_case{f32, "[7]"}}) {
    auto g = gather_of(c.type, "[3000,2048]", c.index, false);
    auto m = model_of({g.gather, g.gather}, {g.table, g.index});
    input_repack_plan plan;
    EXPECT_FALSE(run_step(m, plan));
    EXPECT_FALSE(plan.gathered_input.has_value());
    // A declined match must leave no trace. The f32 cases would show a table that was retyped
    // before the index shape was checked.
    EXPECT_TRUE(plan.f16_inputs.empty());
    EXPECT_EQ(g.table->single_output_element_type(), c.type);
  }
}

TEST(GatheredInputTableStep, OnlyAGatherOfRowsIsRewritten) {
  // Along axis 1, [4,16] by [1,2048] gives [4,1,2048], whose values are no rows of the table; the
  // negative form of axis 0 gathers rows.
  for (std::int64_t axis : {1, -1, -2}) {
    SCOPED_TRACE(axis);
    auto g = axis == -2 ? gather_of(f16, "[3000,2048]", "[1,7]", false, axis)
                        : gather_of(f16, "[4,16]", "[1,2048]", false, axis);
    auto m = model_of({g.gather, g.gather}, {g.table, g.index});
    input_repack_plan plan;
    // On a rank 2 table, -2 counts from the end to axis 0 and is accepted, while -1 means axis 1
    // and is declined like 1.
    EXPECT_EQ(run_step(m, plan), axis == -2);
    EXPECT_EQ(plan.gathered_input.has_value(), axis == -2);
    EXPECT_EQ(g.gather->output_target_inputs(0).empty(), axis == -2);
  }
}

TEST(GatheredInputTableStep, AnF32TableWithAnotherReaderIsNotRetyped) {
  auto g = gather_of(f32, "[3000,2048]", "[1,7]", false);
  // The table is an output as well, so retyping it to f16 would change what that other reader
  // receives.
  auto m = model_of({g.gather, g.gather, g.table}, {g.table, g.index});
  input_repack_plan plan;
  EXPECT_FALSE(run_step(m, plan));
  EXPECT_FALSE(plan.gathered_input.has_value());
  EXPECT_EQ(g.table->single_output_element_type(), f32);
}

TEST(GatheredInputTableStep, ANullPlanIsRejected) {
  EXPECT_THROW(gathered_input_table_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
