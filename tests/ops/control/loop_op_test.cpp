/*
 * Checks how a loop works out its iteration count and output shapes from the trip count, the
 * execution condition and the condition computed in its body. Input 0 is the trip count, input 1
 * the execution condition, and body values follow from input 2. Adding a port revalidates the
 * loop, so counts and shapes can be read straight after the port calls. The body and the position
 * of its condition result are set beforehand, since validation depends on them.
 */
#include "inferium/ops/control/loop_op.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/control/body_port_ops.hpp"

namespace inferium::ops {
namespace {

core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

graph::output_port input_of(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}
// A scalar constant lets the loop read the count while it computes shapes; an open input of the
// same type leaves the count unknown.
graph::output_port trip(std::int64_t n) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                std::vector<std::int64_t>{n})
      ->output_port(0);
}
graph::output_port flag(bool value) {
  return std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                std::vector<std::int64_t>{value ? 1 : 0})
      ->output_port(0);
}

// Body: parameter x passed to result 0; result 1 is the body condition (a constant or an open input).
struct loop_case {
  // Starts fully open, so its type and shape come from the outer input tied to it.
  std::shared_ptr<graph::graph_input_node> x =
      graph::make_graph_input_node(core::element_type_dynamic, ps("..."));
  std::shared_ptr<graph::model> body;
  std::shared_ptr<loop_op> op;
  loop_case(const graph::output_port& trip_count, const graph::output_port& execution,
            const graph::output_port& body_condition) {
    auto value = graph::make_result_node(x->output_port(0));
    auto condition = graph::make_result_node(body_condition);
    graph::parameter_list parameters{x};
    // An open condition is itself a graph input, so the body has to list it among its parameters.
    // A constant fails this cast and needs no entry.
    if (auto open = std::dynamic_pointer_cast<graph::graph_input_node>(body_condition.node_shared()))
      parameters.push_back(open);
    body = graph::model::construct_results_parameters({value, condition}, parameters);
    op = std::make_shared<loop_op>(trip_count, execution);
    op->set_first_body(body);
    // The condition is result 1, behind the passed value at 0. The index is stored before ports
    // are added because those calls validate the loop.
    op->special_body_ports = loop_special_ports{-1, 1};
  }
};

TEST(LoopOp, ConcatenatedOutputFollowsTheIterationCount) {
  struct row {
    std::int64_t trip;  // 0 and below: the trip count is an open input
    // This flag alone selects an open input. When it is false, trip becomes a constant even if
    // negative: the -2 row does so and still yields an unknown count of -1.
    bool open_trip;
    int body_condition;  // 1 true, 0 false, -1 open
    std::int64_t axis;
    const char* expected;
    std::int64_t iterations;
  };
  // One pass yields [2,3], and the chosen axis is multiplied by the count: 10 times 2 gives 20, 10
  // times 3 gives 30. A false body condition ends the loop after its first pass, so 10 becomes 1.
  // In the last row 2^62 times 2 would exceed the signed 64-bit range; the dimension stops at the
  // largest value while the count stays exact.
  const row rows[] = {
      {10, false, 1, 0, "[20,3]", 10},
      {10, false, 1, 1, "[2,30]", 10},
      {10, false, 0, 0, "[2,3]", 1},
      {0, true, -1, 0, "[?,3]", -1},
      {-2, false, 1, 0, "[?,3]", -1},
      {4611686018427387904, false, 1, 0, "[9223372036854775807,3]", 4611686018427387904},
  };
  for (const row& r : rows) {
    graph::output_port condition =
        r.body_condition < 0 ? input_of(core::element_type_boolean, "[]") : flag(r.body_condition == 1);
    loop_case c(r.open_trip ? input_of(core::element_type_i64, "[]") : trip(r.trip), flag(true), condition);
    // x needs its outer shape first, because the concatenated size is derived from what the body
    // yields for it.
    body_set_invariant_input(*c.op, c.x, input_of(core::element_type_f32, "[2,3]"));
    body_get_concatenated_slices(*c.op, c.x->output_port(0), r.axis);
    EXPECT_EQ(c.op->num_iterations, r.iterations) << r.trip;
    EXPECT_EQ(c.op->output_partial_shape(0), ps(r.expected)) << r.trip;
    EXPECT_EQ(c.op->output_element_type(0), core::element_type_f32);
  }
}

TEST(LoopOp, FalseExecutionConditionEmptiesOutputs) {
  // The false execution condition overrides the trip count of 3: the body does not run even once.
  loop_case c(trip(3), flag(false), flag(true));
  body_set_invariant_input(*c.op, c.x, input_of(core::element_type_f32, "[2,3]"));
  body_get_concatenated_slices(*c.op, c.x->output_port(0), 1);
  body_get_iter_value(*c.op, c.x->output_port(0));
  // The concatenated output collapses to the one-dimensional [0], whereas the plain iteration
  // value keeps its rank and has only its first dimension set to zero, turning [2,3] into [0,3].
  EXPECT_EQ(c.op->output_partial_shape(0), ps("[0]"));
  EXPECT_EQ(c.op->output_partial_shape(1), ps("[0,3]"));
}

TEST(LoopOp, BackEdgeWidensTheMergedParameter) {
  // Body: x -> concat-like growth is modelled by a result fed from a second parameter of shape [2,4].
  auto x = graph::make_graph_input_node(core::element_type_f32, ps("[1,4]"));
  auto next = graph::make_graph_input_node(core::element_type_f32, ps("[2,4]"));
  auto out_x = graph::make_result_node(x->output_port(0));
  auto out_next = graph::make_result_node(next->output_port(0));
  auto open = graph::make_graph_input_node(core::element_type_boolean, ps("[]"));
  auto condition = graph::make_result_node(open->output_port(0));
  auto body = graph::model::construct_results_parameters({out_x, out_next, condition}, {x, next, open});
  auto op = std::make_shared<loop_op>(input_of(core::element_type_i64, "[]"), flag(true));
  op->set_first_body(body);
  // The condition is the third result here, hence index 2 instead of the 1 used by loop_case.
  op->special_body_ports = loop_special_ports{-1, 2};
  body_set_invariant_input(*op, next, input_of(core::element_type_f32, "[2,4]"));
  // x starts as [1,4] and takes the value of next, [2,4], on later passes. The port of next is
  // matched to out_next, the result that reads it.
  body_set_merged_input(*op, x, input_of(core::element_type_f32, "[1,4]"), next->output_port(0));
  EXPECT_EQ(x->declared_shape(), ps("[1,4]"));  // no output reads the back edge yet
  body_get_iter_value(*op, next->output_port(0));
  // The first pass sees 1 and later ones 2, so that dimension becomes fully open, not the interval
  // 1..2, while the agreeing 4 is kept.
  EXPECT_EQ(x->declared_shape(), ps("[?,4]"));
  // The widened shape must also reach the results, since the outputs are derived from them.
  EXPECT_EQ(out_x->input_partial_shape(0), ps("[?,4]"));
}

TEST(LoopOp, BadInputsFailAndCopyKeepsState) {
  // Building the loop with a rank-two trip count does not throw; the error appears at the first
  // port call, which validates.
  loop_case rank(input_of(core::element_type_i64, "[2,2]"), flag(true), flag(true));
  EXPECT_THROW(body_set_invariant_input(*rank.op, rank.x, input_of(core::element_type_f32, "[1]")),
               graph::node_check_error);
  loop_case axis(trip(2), flag(true), flag(true));
  body_set_invariant_input(*axis.op, axis.x, input_of(core::element_type_f32, "[2,3]"));
  // Axis 5 does not exist in a rank-two value. Any exception type is accepted here, unlike in the
  // rank check above.
  EXPECT_ANY_THROW(body_get_concatenated_slices(*axis.op, axis.x->output_port(0), 5));

  loop_case c(trip(2), flag(true), flag(true));
  body_set_invariant_input(*c.op, c.x, input_of(core::element_type_f32, "[2,3]"));
  body_get_concatenated_slices(*c.op, c.x->output_port(0), 0);
  // The order matters: trip count, execution condition, then the value for x, matching the input
  // indices stored in the descriptions.
  graph::output_port_list inputs{trip(2), flag(true), input_of(core::element_type_f32, "[2,3]")};
  auto copy = std::dynamic_pointer_cast<loop_op>(c.op->clone_on_inputs(inputs));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->num_iterations, 2);
  EXPECT_EQ(copy->special_body_ports.condition_result_index, 1);
  EXPECT_NE(copy->body(0), c.op->body(0));
  // Two passes of [2,3] joined on axis 0 give 2 times 2, so the copy derives the same output from
  // its own body.
  EXPECT_EQ(copy->output_partial_shape(0), ps("[4,3]"));
}

}  // namespace
}  // namespace inferium::ops
