/*
 * Runs the marking steps over small graphs built around the axis replication op, whose second
 * input, the repeats, is where marking begins. A step walks backwards from that input through the
 * producers and hands the matching ones to a handler. The default handler sets an attribute that
 * the tests read from the nodes, while a recording handler lists the visited nodes so that repeats
 * and omissions show. The cases cover where a walk stops, which node kinds are picked and how
 * nested bodies are treated.
 */
#include "inferium/transformations/steps/node_marking_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/marker_attributes.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/shape/axis_replication_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"

namespace inferium::transformations {
namespace {

using graph::node_base;

// Makes a one-dimensional constant whose length is the number of values.
std::shared_ptr<graph::constant_node> i64_constant(std::vector<std::int64_t> values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values);
}

std::shared_ptr<graph::graph_input_node> f32_input(const char* shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

std::shared_ptr<graph::model> model_of(const std::vector<graph::node_ptr>& outputs,
                                       const graph::parameter_list& inputs) {
  graph::result_list results;
  for (const auto& o : outputs) results.push_back(graph::make_result_node(o->output_port(0)));
  return graph::model::construct_results_parameters(results, inputs);
}

// A marking step whose handler records the nodes it is given.
class recording_step final : public node_marking_step {
 public:
  // The handler captures the vector by reference, so the vector must outlive the step. Nothing
  // removes duplicates here, so a node handed over twice appears twice.
  explicit recording_step(std::vector<node_base*>& seen)
      : node_marking_step([&seen](node_base* n) { seen.push_back(n); }) {}
};

bool contains(const std::vector<node_base*>& seen, const graph::node_ptr& n) {
  return std::find(seen.begin(), seen.end(), n.get()) != seen.end();
}

TEST(NodeMarkingStepsTest, ProducersOfAMarkedInputAreMarkedButNotTheData) {
  auto x = f32_input("[2,3]");
  auto repeats = i64_constant({1, 2});
  auto target = i64_constant({2});
  // The repeats pass through this reshape, so the walk has to go on past it to reach both of its
  // inputs.
  auto reshape = ops::make_shape_reinterpret_op(repeats->output_port(0), target->output_port(0), false);
  auto data = ops::make_element_wise_add_op(x->output_port(0), x->output_port(0));
  auto tile = ops::make_axis_replication_op(data->output_port(0), reshape->output_port(0));
  auto m = model_of({tile}, {x});
  node_marking_step step;
  EXPECT_TRUE(step.run_on_model(m));
  for (const graph::node_ptr& n : std::vector<graph::node_ptr>{reshape, repeats, target}) {
    EXPECT_TRUE(graph::node_has_runtime_attribute(*n)) << n->generated_name();
  }
  // The first two are reached through the data input, where no walk begins. The replication op is
  // the consumer of the marked input, not one of its producers.
  for (const graph::node_ptr& n : std::vector<graph::node_ptr>{data, x, tile}) {
    EXPECT_FALSE(graph::node_has_runtime_attribute(*n)) << n->generated_name();
  }
}

TEST(NodeMarkingStepsTest, WalksStopAtShapeReadersAndHandEachProducerOnce) {
  {
    auto x = f32_input("[2,3]");
    auto tile = ops::make_axis_replication_op(x->output_port(0),
                                              ops::make_shape_of_op(x->output_port(0))->output_port(0));
    std::vector<node_base*> seen;
    recording_step step(seen);
    EXPECT_TRUE(step.run_on_model(model_of({tile}, {x})));
    // The shape reader is itself the producer of the repeats, yet it is not recorded: the walk
    // ends before it, not after it.
    EXPECT_TRUE(seen.empty());
  }
  {
    auto x = f32_input("[2,3]");
    auto repeats = i64_constant({2, 1});
    auto first = ops::make_axis_replication_op(x->output_port(0), repeats->output_port(0));
    // Both replication ops read the same constant, so two walks arrive at one node.
    auto second = ops::make_axis_replication_op(first->output_port(0), repeats->output_port(0));
    std::vector<node_base*> seen;
    recording_step step(seen);
    EXPECT_TRUE(step.run_on_model(model_of({second}, {x})));
    // Comparing the whole list proves a single visit; a membership check would also pass with two.
    EXPECT_EQ(seen, std::vector<node_base*>{repeats.get()});
  }
  {
    // No marked input anywhere: the handler is never called, the run still reports a change.
    auto x = f32_input("[2]");
    auto add = ops::make_element_wise_add_op(x->output_port(0), x->output_port(0));
    std::vector<node_base*> seen;
    recording_step step(seen);
    EXPECT_TRUE(step.run_on_model(model_of({add}, {x})));
    EXPECT_TRUE(seen.empty());
  }
}

TEST(NodeMarkingStepsTest, DivideAndConstantStepsMarkOnlyTheirKind) {
  auto x = f32_input("[2,3]");
  auto a = i64_constant({4, 2});
  auto b = i64_constant({2, 2});
  // The quotient is {4/2, 2/2} = {2, 1}, one repeat for each axis of the [2,3] input.
  auto divide = ops::make_division_op(a->output_port(0), b->output_port(0));
  auto tile = ops::make_axis_replication_op(x->output_port(0), divide->output_port(0));
  auto m = model_of({tile}, {x});
  divide_marking_step divides;
  EXPECT_TRUE(divides.run_on_model(m));
  EXPECT_TRUE(graph::node_has_second_marker_attribute(*divide));
  EXPECT_FALSE(graph::node_has_second_marker_attribute(*a));
  // The two steps set different attributes. This is checked before the constant step runs, so a
  // mark found here could come only from the divide step.
  EXPECT_FALSE(graph::node_has_runtime_attribute(*divide));
  constant_marking_step constants;
  EXPECT_TRUE(constants.run_on_model(m));
  EXPECT_TRUE(graph::node_has_runtime_attribute(*a));
  EXPECT_TRUE(graph::node_has_runtime_attribute(*b));
  // The constant step has to walk through the division to reach a and b, but leaves the division
  // itself unmarked.
  EXPECT_FALSE(graph::node_has_runtime_attribute(*divide));
  EXPECT_FALSE(graph::node_has_runtime_attribute(*x));
}

TEST(NodeMarkingStepsTest, BodiesOfMultiBodyOpsAreWalkedWithTheSameHandler) {
  // Each body owns its parameter, constant and result, so two bodies give two distinct constants
  // to find.
  struct tiled_body {
    std::shared_ptr<graph::graph_input_node> parameter = f32_input("[2]");
    std::shared_ptr<graph::constant_node> repeats = i64_constant({3});
    std::shared_ptr<graph::result_node> result = graph::make_result_node(
        ops::make_axis_replication_op(parameter->output_port(0), repeats->output_port(0))->output_port(0));
    std::shared_ptr<graph::model> model = graph::model::construct_results_parameters({result}, {parameter});
  };
  tiled_body then_body, else_body;
  auto condition =
      graph::make_graph_input_node(core::element_type_boolean, core::partial_shape_from_text("[]"));
  auto x = f32_input("[2]");
  auto op = std::make_shared<ops::conditional_op>(condition->output_port(0));
  // The bodies are attached first, since the calls below tie outer ports to parameters and results
  // that live inside them.
  op->set_body(0, then_body.model);
  op->set_body(1, else_body.model);
  // The outer x is bound once per body, and each call names the parameter of one body only.
  ops::multi_body_set_input(*op, x->output_port(0), graph::parameter_list{then_body.parameter});
  ops::multi_body_set_input(*op, x->output_port(0), graph::parameter_list{else_body.parameter});
  // The two results, one from each branch, form a single output of the op, which is the port the
  // outer model reads.
  ops::multi_body_set_output(*op, graph::result_list{then_body.result, else_body.result});
  std::vector<node_base*> seen;
  recording_step step(seen);
  EXPECT_TRUE(step.run_on_model(model_of({op}, {condition, x})));
  // Membership is tested because the order in which the bodies are visited is not part of the
  // check. The outer graph has no replication op, so the count of two leaves room for nothing but
  // the two constants.
  EXPECT_TRUE(contains(seen, then_body.repeats));
  EXPECT_TRUE(contains(seen, else_body.repeats));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace inferium::transformations
