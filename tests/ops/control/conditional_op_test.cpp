/*
 * Checks how a conditional derives its outputs from body 0, the then branch, and body 1, the else
 * branch. Input 0 is the condition, and later inputs reach body parameters through descriptions.
 * Adding a port makes the operation validate itself: outer types enter the bodies, flow to their
 * results and determine the outputs. An open condition merges both branches, whereas a constant
 * one uses the chosen branch alone. Errors therefore surface from the port calls, and these tests
 * need no separate validation step.
 */
#include "inferium/ops/control/conditional_op.hpp"

#include <gtest/gtest.h>

#include <string>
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

// A body passing its one parameter straight to its one result.
struct pass_body {
  // The defaults leave type and shape open, so anything definite seen later came from an outer
  // input. Initialisation follows the member order below: result reads the port of parameter, and
  // model needs both.
  explicit pass_body(core::element_type type = core::element_type_dynamic, const char* shape = "...")
      : parameter(graph::make_graph_input_node(type, ps(shape))),
        result(graph::make_result_node(parameter->output_port(0))),
        model(graph::model::construct_results_parameters({result}, {parameter})) {}
  std::shared_ptr<graph::graph_input_node> parameter;
  std::shared_ptr<graph::result_node> result;
  std::shared_ptr<graph::model> model;
};

graph::output_port input_of(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}

// The shape is [1], so these tests cover a one-element condition of rank one, while others use the
// scalar form.
graph::output_port boolean_constant(bool value) {
  return std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{1},
                                                std::vector<std::int64_t>{value ? 1 : 0})
      ->output_port(0);
}

// op stays null until build fills it. The bodies are complete from construction and remain
// reachable here, so tests can inspect their parameters afterwards.
struct conditional_case {
  std::shared_ptr<conditional_op> op;
  pass_body then_body, else_body;
};

// Then branch fed by `then_input`, else branch by `else_input`, one output from both.
void build(conditional_case& c, const graph::output_port& condition, const graph::output_port& then_input,
           const graph::output_port& else_input) {
  // The condition becomes input 0, which makes then_input input 1 and else_input input 2.
  c.op = std::make_shared<conditional_op>(condition);
  // Bodies go in before ports, because a parameter that is found in no held body gets no
  // description.
  c.op->set_body(0, c.then_body.model);
  c.op->set_body(1, c.else_body.model);
  // Listing a single parameter ties the input to one branch; the other body records nothing for
  // it.
  multi_body_set_input(*c.op, then_input, graph::parameter_list{c.then_body.parameter});
  multi_body_set_input(*c.op, else_input, graph::parameter_list{c.else_body.parameter});
  // Both results go into one call so that they feed the same output; two calls would create two
  // outputs.
  multi_body_set_output(*c.op, graph::result_list{c.then_body.result, c.else_body.result});
}

TEST(ConditionalOp, MergesBranchShapes) {
  struct row {
    const char* then_shape;
    const char* else_shape;
    const char* expected;
  };
  // With equal ranks each dimension merges separately: 3 and 5 become the interval 3..5, and an
  // open dimension absorbs 7. A vector against a scalar gives one open dimension, while rank two
  // against rank one leaves the rank itself open.
  const row rows[] = {
      {"[2,3]", "[2,5]", "[2,3..5]"}, {"[4]", "[]", "[?]"},        {"[4,4]", "[4]", "[...]"},
      {"[...]", "[4]", "[...]"},      {"[2,?]", "[2,7]", "[2,?]"}, {"[6,1]", "[6,1]", "[6,1]"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(merge_branch_shapes(ps(r.then_shape), ps(r.else_shape)), ps(r.expected)) << r.then_shape;
  }
}

TEST(ConditionalOp, OpenConditionMergesTypesAndShapes) {
  conditional_case c;
  // The dynamic else type does not conflict with f32, so the merged type settles on f32.
  build(c, input_of(core::element_type_boolean, "[]"), input_of(core::element_type_f32, "[2,3]"),
        input_of(core::element_type_dynamic, "[2,5]"));
  ASSERT_EQ(c.op->output_count(), 1u);
  EXPECT_EQ(c.op->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(c.op->output_partial_shape(0), ps("[2,3..5]"));
}

TEST(ConditionalOp, ConstantConditionUsesOneBodyOnly) {
  for (bool value : {true, false}) {
    conditional_case c;
    // Two different static types such as these fail under an open condition. They pass here
    // because the branch not taken has no part in the output.
    build(c, boolean_constant(value), input_of(core::element_type_f32, "[2,3]"),
          input_of(core::element_type_i64, "[7]"));
    EXPECT_EQ(c.op->output_element_type(0), value ? core::element_type_f32 : core::element_type_i64);
    EXPECT_EQ(c.op->output_partial_shape(0), value ? ps("[2,3]") : ps("[7]"));
    // The body not taken is left as it was built.
    const auto& untouched = value ? c.else_body.parameter : c.then_body.parameter;
    EXPECT_EQ(untouched->declared_element_type(), core::element_type_dynamic);
  }
}

TEST(ConditionalOp, ConditionOfRankTwoFailsDynamicRankPasses) {
  // A known rank of two is refused while build is still adding ports. An unknown rank could still
  // turn out to be valid, so it is let through and the output is computed as usual.
  conditional_case bad;
  EXPECT_THROW(build(bad, input_of(core::element_type_boolean, "[2,1]"),
                     input_of(core::element_type_f32, "[1]"), input_of(core::element_type_f32, "[1]")),
               graph::node_check_error);
  conditional_case open;
  build(open, input_of(core::element_type_boolean, "[...]"), input_of(core::element_type_f32, "[1]"),
        input_of(core::element_type_f32, "[1]"));
  EXPECT_EQ(open.op->output_partial_shape(0), ps("[1]"));
}

TEST(ConditionalOp, DifferentStaticTypesAndMissingElseOutputFail) {
  conditional_case c;
  EXPECT_THROW(build(c, input_of(core::element_type_boolean, "[]"), input_of(core::element_type_f32, "[1]"),
                     input_of(core::element_type_i32, "[1]")),
               graph::node_check_error);

  conditional_case two;
  build(two, input_of(core::element_type_boolean, "[]"), input_of(core::element_type_f32, "[1]"),
        input_of(core::element_type_f32, "[1]"));
  try {
    auto extra = graph::make_result_node(two.then_body.parameter->output_port(0));
    // The result must join the then model first, so that the port call can find its position
    // there.
    two.then_body.model->add_results({extra});
    // Only the then body holds extra, so output 1 is described for that branch alone. With an open
    // condition both branches must feed each output, and the message has to give the branch and
    // the output number.
    multi_body_set_output(*two.op, graph::result_list{extra});
    FAIL();
  } catch (const graph::node_check_error& e) {
    EXPECT_NE(std::string(e.what()).find("else body feeds no output 1"), std::string::npos) << e.what();
  }
}

// A failure in the else body leaves the then body as far as it was updated; the else body is untouched.
TEST(ConditionalOp, FailureKeepsEarlierBodyUpdates) {
  pass_body then_body, else_body;
  auto op = std::make_shared<conditional_op>(input_of(core::element_type_boolean, "[]"));
  op->set_body(0, then_body.model);
  op->set_body(1, else_body.model);
  // This entry sends input 1 to parameter 3 of a body that has one parameter. The next call
  // creates input 1, leaving the parameter index as the error. Bodies are updated in order, so the
  // then body has already taken f32 when the else body fails.
  op->input_descriptions()[1].push_back(std::make_shared<invariant_input_description>(1, 3));
  EXPECT_THROW(multi_body_set_input(*op, input_of(core::element_type_f32, "[5]"),
                                    graph::parameter_list{then_body.parameter}),
               graph::node_check_error);
  EXPECT_EQ(then_body.parameter->declared_element_type(), core::element_type_f32);
  EXPECT_EQ(else_body.parameter->declared_element_type(), core::element_type_dynamic);
}

TEST(ConditionalOp, CopyHasItsOwnBodiesAndDescriptions) {
  conditional_case c;
  build(c, input_of(core::element_type_boolean, "[]"), input_of(core::element_type_f32, "[2,3]"),
        input_of(core::element_type_f32, "[2,3]"));
  graph::output_port_list inputs;
  // Fresh inputs with matching types and shapes let the copy validate to the same output without
  // being connected to the original's outer graph.
  for (std::uint64_t i = 0; i < c.op->input_count(); ++i)
    inputs.push_back(graph::make_graph_input_node(c.op->input_element_type(i), c.op->input_partial_shape(i))
                         ->output_port(0));
  auto copy = std::dynamic_pointer_cast<conditional_op>(c.op->clone_on_inputs(inputs));
  ASSERT_NE(copy, nullptr);
  // Pointers are compared here and in the next check: a shared model or description would let
  // changes to one operation show up in the other.
  EXPECT_NE(copy->body(0), c.op->body(0));
  EXPECT_NE(copy->input_descriptions()[0][0], c.op->input_descriptions()[0][0]);
  // The else input keeps index 2, behind the condition at 0 and the then input at 1.
  EXPECT_EQ(copy->input_descriptions()[1][0]->input_index, 2u);
  EXPECT_EQ(copy->output_partial_shape(0), ps("[2,3]"));
}

}  // namespace
}  // namespace inferium::ops
