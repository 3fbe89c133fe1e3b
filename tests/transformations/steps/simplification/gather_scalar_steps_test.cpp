/*
 * Checks two rewrites that remove a unit axis next to a gather. One cancels an unsqueeze against a
 * gather that picks index 0 along the inserted axis; the other gives the gather a one-element
 * index list so that the unsqueeze or reshape behind it can go. Most rewritten graphs are
 * evaluated before and after, and the node feeding the result shows whether the rewrite took
 * place. The remaining cases are graphs that look alike but must stay as they are.
 */
#include "inferium/transformations/steps/simplification/gather_scalar_steps.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

struct cancel_case {
  const char* label;
  std::vector<std::int64_t> axes;
  // The ports come from functions so that they are built when a case runs, inside the graph of
  // that case.
  graph::output_port (*axis)();   // the gather's axis input
  graph::output_port (*index)();  // the gather's indices
  std::int64_t batch;
  // When true, the result must read x directly afterwards; when false, it must still read the
  // gather.
  bool changed;
};

graph::output_port axis_vector_1() { return vector_port({1}); }
graph::output_port axis_scalar_1() { return scalar_port(1); }
graph::output_port axis_scalar_2() { return scalar_port(2); }
graph::output_port index_0() { return scalar_port(0); }
graph::output_port index_0_vector() { return vector_port({0}); }

TEST(GatherUnsqueezeCancel, IndexZeroAlongTheInsertedAxis) {
  // With x of shape [2,3], an unsqueeze at 1 gives [2,1,3], and index 0 along axis 1 gives x back.
  // Along axis 2 it would pick a column, shape [2,1]. With axes {0, 1} the input is [1,1,2,3] and
  // the gather leaves [1,2,3], which still has one axis more than x.
  const cancel_case cases[] = {
      {"axis as a one-element list", {1}, axis_vector_1, index_0, 0, true},
      {"axis as a scalar", {1}, axis_scalar_1, index_0, 0, true},
      {"other axis", {1}, axis_scalar_2, index_0, 0, false},
      {"two unsqueezed axes", {0, 1}, axis_scalar_1, index_0, 0, false},
      // A one-element index list keeps the unit axis: the result has the unsqueeze's rank.
      {"index list instead of a scalar", {1}, axis_scalar_1, index_0_vector, 0, false},
  };
  for (const cancel_case& c : cases) {
    auto x = testing::make_input(partial_shape_from_text("[2,3]"));
    auto unsqueeze = ops::make_insert_unit_axes_op(x->output_port(0), vector_port(c.axes));
    auto gather = ops::make_gather_op_2(unsqueeze->output_port(0), c.index(), c.axis(), c.batch);
    auto m = model_of({gather->output_port(0)}, {x});
    // The step changes the graph in place, so the reference values have to be computed first.
    const auto before = evaluate(m, {x});
    EXPECT_EQ(run_step<gather_unsqueeze_cancel_step>(m), c.changed) << c.label;
    EXPECT_EQ(result_source(m, 0), c.changed ? graph::node_ptr(x) : graph::node_ptr(gather)) << c.label;
    EXPECT_EQ(evaluate(m, {x}), before) << c.label;
  }
}

TEST(GatherUnsqueezeCancel, ComputedAxisAndSharedUnsqueezeAreLeftAlone) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  // The axis is a model input, so its value is unknown when the step runs and cannot be compared
  // with the inserted axis.
  auto axis_source = testing::make_input(partial_shape_from_text("[]"), core::element_type_i64);
  auto unsqueeze = ops::make_insert_unit_axes_op(x->output_port(0), vector_port({1}));
  auto computed =
      ops::make_gather_op_2(unsqueeze->output_port(0), scalar_port(0), axis_source->output_port(0), 0);
  auto m = model_of({computed->output_port(0)}, {x, axis_source});
  EXPECT_FALSE(run_step<gather_unsqueeze_cancel_step>(m));

  auto shared = ops::make_insert_unit_axes_op(x->output_port(0), vector_port({1}));
  auto gather = ops::make_gather_op_2(shared->output_port(0), scalar_port(0), scalar_port(1), 0);
  // The unsqueeze also feeds the second result, and with this second consumer the step does not
  // match.
  auto m2 = model_of({gather->output_port(0), shared->output_port(0)}, {x});
  EXPECT_FALSE(run_step<gather_unsqueeze_cancel_step>(m2));
  EXPECT_EQ(result_source(m2, 0), gather);
}

TEST(ScalarGatherToVector, GatherReadsAOneElementIndexList) {
  auto x = testing::make_input(partial_shape_from_text("[5]"));
  auto gather = ops::make_gather_op_1(x->output_port(0), scalar_port(2), scalar_port(0));
  // The scalar index 2 makes the gather's output a scalar, and the unsqueeze turns that into shape
  // [1]. With the index list {2} the gather yields [1] by itself, so the unsqueeze is no longer
  // needed.
  auto unsqueeze = ops::make_insert_unit_axes_op(gather->output_port(0), vector_port({0}));
  auto m = model_of({unsqueeze->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<scalar_gather_to_vector_step>(m));
  // The same gather node stays in the graph with a new index input; it is not replaced by another
  // gather.
  EXPECT_EQ(result_source(m, 0), gather);
  auto indices = graph::cast_to_constant(gather->input_source_node(1));
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(constant_int64_values(*indices), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(indices->output_partial_shape(0), partial_shape_from_text("[1]"));
  EXPECT_EQ(gather->output_partial_shape(0), partial_shape_from_text("[1]"));
  EXPECT_EQ(evaluate(m, {x}), before);
}

TEST(ScalarGatherToVector, ThroughAScalarAdditionAndAReshape) {
  auto x = testing::make_input(partial_shape_from_text("[5]"));
  auto gather = ops::make_gather_op_1(x->output_port(0), scalar_port(3), scalar_port(0));
  // The added constant is a scalar, so it fits both forms: scalar plus scalar before the rewrite,
  // and [1] plus scalar, which broadcasts to [1], after it.
  auto add = ops::make_element_wise_add_op(gather->output_port(0), f32_constant({1.5f}, {}));
  auto reshape = ops::make_shape_reinterpret_op(add->output_port(0), vector_port({1}), false);
  auto m = model_of({reshape->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<scalar_gather_to_vector_step>(m));
  // The addition now feeds the result directly, so the reshape behind it is gone and the unit axis
  // comes from the gather's indices.
  EXPECT_EQ(result_source(m, 0), add);
  EXPECT_EQ(add->output_partial_shape(0), partial_shape_from_text("[1]"));
  EXPECT_EQ(evaluate(m, {x}), before);
}

TEST(ScalarGatherToVector, NonConstantIndicesAreReshapedInTheGraph) {
  auto x = testing::make_input(partial_shape_from_text("[5]"));
  // The index is known only at run time, so no new constant can be made from it, and a reshape has
  // to be placed between it and the gather.
  auto i = testing::make_input(partial_shape_from_text("[]"), core::element_type_i64);
  auto gather = ops::make_gather_op_1(x->output_port(0), i->output_port(0), scalar_port(0));
  auto unsqueeze = ops::make_insert_unit_axes_op(gather->output_port(0), vector_port({0}));
  auto m = model_of({unsqueeze->output_port(0)}, {x, i});
  rewrite_sweep sweep({std::make_shared<scalar_gather_to_vector_step>()});
  EXPECT_TRUE(sweep.run_on_model(m));
  auto reshaped = std::dynamic_pointer_cast<ops::shape_reinterpret_op>(gather->input_source_node(1));
  ASSERT_NE(reshaped, nullptr);
  // The reshape must read the original index input, otherwise the gather would no longer follow
  // the value supplied at run time.
  EXPECT_EQ(reshaped->input_source_node(0), i);
  EXPECT_EQ(result_source(m, 0), gather);
}

TEST(ScalarGatherToVector, SharedScalarOrWiderRootIsNotMatched) {
  auto x = testing::make_input(partial_shape_from_text("[5]"));
  auto gather = ops::make_gather_op_1(x->output_port(0), scalar_port(2), scalar_port(0));
  auto unsqueeze = ops::make_insert_unit_axes_op(gather->output_port(0), vector_port({0}));
  // The second result reads the scalar itself. Turning the gather's output into [1] would change
  // the shape that this result sees.
  auto m = model_of({unsqueeze->output_port(0), gather->output_port(0)}, {x});
  EXPECT_FALSE(run_step<scalar_gather_to_vector_step>(m));

  auto g2 = ops::make_gather_op_1(x->output_port(0), scalar_port(2), scalar_port(0));
  // A one-element index list gives shape [1], not the [1,1] asked for here, so the reshape could
  // not be dropped.
  auto wide = ops::make_shape_reinterpret_op(g2->output_port(0), vector_port({1, 1}), false);
  auto m2 = model_of({wide->output_port(0)}, {x});
  EXPECT_FALSE(run_step<scalar_gather_to_vector_step>(m2));
  EXPECT_EQ(result_source(m2, 0), wide);
}

}  // namespace
}  // namespace inferium::transformations
