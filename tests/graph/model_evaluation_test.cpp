/*
 * Runs whole models on host tensors and compares the results with values worked out by hand. Input
 * tensors are bound to the parameters in order, the nodes behind the results and sinks are
 * evaluated, and the output list receives one tensor per result, while a context map carries the
 * state values. Other tests cover the checks made before evaluation, errors from a failing node
 * and very long chains. The last one calls evaluate_output directly with its own evaluators and
 * value map.
 */
#include "inferium/graph/model_evaluation.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/host_test_ops.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::add_op;
using testing::make_f32_tensor;
using testing::read_f32;

std::shared_ptr<graph_input_node> input(const char* shape) { return testing::make_input(shape); }

// Expects the call to raise E with every fragment in its text.
template <typename E, typename F>
void expect_error(F&& call, std::initializer_list<const char*> fragments) {
  // ADD_FAILURE records the failure when the call returns normally. An exception of another type
  // is not caught here and leaves the helper, which fails the test as well.
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const E& e) {
    for (const char* fragment : fragments)
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
  }
}

TEST(ModelEvaluate, SmallGraphGivesTheHandCalculation) {
  // r0 = 3 (p1 + p2) + 1, r1 = 3 (p1 + p2) - 1, element by element.
  auto p1 = input("[2,3]");
  auto p2 = input("[2,3]");
  auto sum = std::make_shared<add_op>(output_port_list{p1->output_port(0), p2->output_port(0)});
  // For the first element: (1 + 0.5) * 3 = 4.5, and the split then gives 5.5 on output 0 and 3.5
  // on output 1.
  auto scaled = std::make_shared<testing::scale_op>(output_port_list{sum->output_port(0)}, 3);
  auto split = std::make_shared<testing::split_op>(output_port_list{scaled->output_port(0)});
  auto m = model::construct_results_parameters(
      {make_result_node(split->output_port(0)), make_result_node(split->output_port(1))}, {p1, p2});

  const std::vector<float> a{1, 2, 3, 4, 5, 6};
  const std::vector<float> b{0.5f, -2, 10, 0, -7, 1};
  // Result 0 is written into the caller's tensor, result 1 into a new one.
  core::tensor_handle given = make_f32_tensor({2, 3}, std::vector<float>(6, 0));
  tensor_list outputs{given, core::tensor_handle()};
  core::property_map context;
  model_evaluate(*m, outputs, {make_f32_tensor({2, 3}, a), make_f32_tensor({2, 3}, b)}, context);

  std::vector<float> plus, minus;
  // Exact comparison is fine because these values are small multiples of 0.5, which f32 represents
  // without rounding.
  for (std::size_t i = 0; i < a.size(); ++i) {
    plus.push_back((a[i] + b[i]) * 3 + 1);
    minus.push_back((a[i] + b[i]) * 3 - 1);
  }
  // The handle must still refer to the caller's tensor; equal numbers alone would not show that it
  // was written in place.
  EXPECT_EQ(outputs[0].implementation(), given.implementation());
  EXPECT_EQ(read_f32(outputs[0]), plus);
  ASSERT_TRUE(core::handle_is_set(outputs[1]));
  EXPECT_EQ(read_f32(outputs[1]), minus);
  EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{2, 3}));
  // Both results read this node, yet one evaluation has to serve them.
  EXPECT_EQ(split->evaluations, 1);
  // The state value entry is added to the context even though this model has no sinks.
  EXPECT_TRUE(context.count(state_values_key));
}

TEST(ModelEvaluate, SharedNodeIsEvaluatedOnceAndParameterResultIsTheInput) {
  auto p = input("[3]");
  // With p = 2, shared is 4, left is 4 + 2 = 6 and right is 4 + 4 = 8. Both branches need shared,
  // which must still run once.
  auto shared = std::make_shared<add_op>(output_port_list{p->output_port(0), p->output_port(0)});
  auto left = std::make_shared<add_op>(output_port_list{shared->output_port(0), p->output_port(0)});
  auto right = std::make_shared<add_op>(output_port_list{shared->output_port(0), shared->output_port(0)});
  auto m = model::construct_results_parameters(
      {make_result_node(left->output_port(0)), make_result_node(right->output_port(0)),
       make_result_node(p->output_port(0))},
      {p});
  tensor_list outputs(3);
  core::property_map context;
  model_evaluate(*m, outputs, {make_f32_tensor({3}, {1, 2, 3})}, context);
  EXPECT_EQ(shared->evaluations, 1);
  EXPECT_EQ(read_f32(outputs[0]), (std::vector<float>{3, 6, 9}));
  EXPECT_EQ(read_f32(outputs[1]), (std::vector<float>{4, 8, 12}));
  EXPECT_EQ(read_f32(outputs[2]), (std::vector<float>{1, 2, 3}));
}

TEST(ModelEvaluate, ConstantsAreEvaluatedIntoNewTensors) {
  auto p = input("[3]");
  const std::vector<float> weights{10, 20, 30};
  // The constant has no place in the input list: one tensor is passed, for p, and the weights come
  // from the node itself.
  auto c = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{3}, weights.data());
  auto sum = std::make_shared<add_op>(output_port_list{p->output_port(0), c->output_port(0)});
  auto m = model::construct_results_parameters({make_result_node(sum->output_port(0))}, {p});
  tensor_list outputs(1);
  core::property_map context;
  model_evaluate(*m, outputs, {make_f32_tensor({3}, {1, 2, 3})}, context);
  EXPECT_EQ(read_f32(outputs[0]), (std::vector<float>{11, 22, 33}));
}

TEST(ModelEvaluate, InputChecksFailBeforeAnyNodeIsEvaluated) {
  // One parameter fixes its shape and the other leaves both dimensions open, so the same tensor
  // can be wrong for the first and right for the second.
  auto fixed = input("[2,3]");
  auto open = input("[?,?]");
  auto sum = std::make_shared<add_op>(output_port_list{fixed->output_port(0), fixed->output_port(0)});
  auto reader = std::make_shared<add_op>(output_port_list{open->output_port(0), open->output_port(0)});
  auto m = model::construct_results_parameters(
      {make_result_node(sum->output_port(0)), make_result_node(reader->output_port(0))}, {fixed, open});
  core::property_map context;
  tensor_list outputs(2);
  const auto t23 = make_f32_tensor({2, 3}, std::vector<float>(6, 1));
  const auto t32 = make_f32_tensor({3, 2}, std::vector<float>(6, 1));

  // One tensor for two parameters: the message has to contain both counts.
  expect_error<core::check_failure_error>([&] { model_evaluate(*m, outputs, {t23}, context); }, {"1", "2"});
  expect_error<core::check_failure_error>(
      [&] {
        // The [3,2] tensor does not match the [2,3] of parameter 0, and the message must say which
        // parameter was refused.
        model_evaluate(*m, outputs, {t32, t32}, context);
      },
      {"parameter 0"});
  tensor_list one_output(1);
  // Too few output entries is the engine's own error, not a stray out-of-range exception.
  expect_error<core::check_failure_error>(
      [&] {
        model_evaluate(*m, one_output, {t23, t32}, context);
      },
      {"1 entries for 2 results"});
  // After three refused calls the count is still zero, so the checks come before the evaluation
  // and not in between.
  EXPECT_EQ(sum->evaluations, 0);
  // The dynamic parameter takes any shape.
  model_evaluate(*m, outputs, {t23, t32}, context);
  EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{3, 2}));
}

TEST(ModelEvaluate, LongerOutputListFillsOneEntryPerResultAndKeepsTheRest) {
  auto p = input("[2]");
  auto doubled = std::make_shared<add_op>(output_port_list{p->output_port(0), p->output_port(0)});
  auto m = model::construct_results_parameters({make_result_node(doubled->output_port(0))}, {p});
  const core::tensor_handle spare = make_f32_tensor({1}, {42});
  // Three entries for one result: entry 0 is filled, entry 1 must keep its very tensor, and entry
  // 2 must stay unset.
  tensor_list outputs{core::tensor_handle(), spare, core::tensor_handle()};
  core::property_map context;
  model_evaluate(*m, outputs, {make_f32_tensor({2}, {1.5f, -3})}, context);
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(read_f32(outputs[0]), (std::vector<float>{3, -6}));
  EXPECT_EQ(outputs[1].implementation(), spare.implementation());
  EXPECT_EQ(read_f32(outputs[1]), (std::vector<float>{42}));
  EXPECT_FALSE(core::handle_is_set(outputs[2]));
}

TEST(ModelEvaluate, FailedNodeEvaluationNamesTheNode) {
  auto p = input("[2]");
  auto bad = std::make_shared<testing::failing_op>(output_port_list{p->output_port(0)});
  // The name is set so that the error text can be searched for it.
  bad->set_given_name("the_bad_one");
  auto m = model::construct_results_parameters({make_result_node(bad->output_port(0))}, {p});
  tensor_list outputs(1);
  core::property_map context;
  expect_error<core::general_error>(
      [&] {
        model_evaluate(*m, outputs, {make_f32_tensor({2}, {1, 2})}, context);
      },
      {"the_bad_one"});
}

TEST(ModelEvaluate, ExistingStateValuesAreKeptAndSinksRun) {
  auto p = input("[2]");
  auto doubled = std::make_shared<add_op>(output_port_list{p->output_port(0), p->output_port(0)});
  // No result depends on the sink or on the doubled value, so they are evaluated because the model
  // lists the sink. It records 1.5 * 2 = 3 and -4 * 2 = -8.
  auto sink = std::make_shared<testing::recording_sink>(output_port_list{doubled->output_port(0)});
  auto m = model::construct({make_result_node(p->output_port(0))}, {sink}, {p});

  state_value_map states = make_state_value_map();
  states[std::make_shared<state_variable>()] = std::make_shared<state_value>();
  core::property_map context;
  context[state_values_key] = core::any_value(make_state_value_map_holder_moved(states));
  // Remembers the holder itself: evaluation must go on using the caller's state map and not put a
  // new one under the key.
  const auto before = context[state_values_key].implementation();
  tensor_list outputs(1);
  model_evaluate(*m, outputs, {make_f32_tensor({2}, {1.5f, -4})}, context);
  EXPECT_EQ(context[state_values_key].implementation(), before);
  EXPECT_EQ(sink->recorded, (std::vector<float>{3, -8}));
}

TEST(ModelEvaluate, LongChainNeedsNoDeepRecursion) {
  // x_0 = p, x_k = x_{k-1} + 1 (output 0 of the split op): the result is p + n, exact in f32.
  constexpr int n = 100000;
  auto p = input("[2]");
  node_ptr last = p;
  // Each step reads output 0 of the one before, which makes a chain 100000 nodes deep. A walk with
  // one stack frame per node could exhaust the stack.
  for (int i = 0; i < n; ++i) {
    last = std::make_shared<testing::split_op>(output_port_list{last->output_port(0)});
  }
  auto m = model::construct_results_parameters({make_result_node(last->output_port(0))}, {p});
  // Drops the test's own handle to the end of the chain, so that the chain is released together
  // with the model.
  last.reset();
  tensor_list outputs(1);
  core::property_map context;
  model_evaluate(*m, outputs, {make_f32_tensor({2}, {1, -2})}, context);
  // The expected values are 100001 and 99998, well below 2^24, up to which f32 holds every
  // integer.
  EXPECT_EQ(read_f32(outputs[0]), (std::vector<float>{n + 1.0f, n - 2.0f}));
}

TEST(EvaluateOutput, EvaluatorChoiceByTypeThenFallbackAndNoneGivesEmptyValues) {
  auto p = input("[1]");
  auto sum = std::make_shared<add_op>(output_port_list{p->output_port(0), p->output_port(0)});
  auto split = std::make_shared<testing::split_op>(output_port_list{sum->output_port(0)});
  output_value_map values;
  // Seeds the value of p, so the evaluator has a starting point and does not need to compute it.
  // From 2 the sum is 4, and output 1 of the split is 4 - 1 = 3.
  values[{p.get(), 0}] = make_f32_tensor({1}, {2});
  std::vector<std::string> called;
  // Builds an evaluator that logs its tag and then runs the node's own host evaluation. The log is
  // captured by reference, so it has to outlive the evaluators.
  auto tagged = [&called](const char* tag) {
    return [&called, tag](const node_base& node, const tensor_list& inputs) {
      called.push_back(tag);
      tensor_list outputs;
      node.evaluate_on_host(outputs, inputs);
      return outputs;
    };
  };

  graph_evaluator evaluator;
  evaluator.values = &values;
  // The table is keyed by the address of the type info. The split node has no entry there and so
  // goes to the fallback.
  evaluator.by_type[&add_op::type_info()] = tagged("add");
  evaluator.fallback = tagged("fallback");
  EXPECT_EQ(read_f32(evaluate_output(evaluator, const_output_port(split, 1))), (std::vector<float>{3}));
  // The order of the tags also shows that the source was evaluated before the node that reads it.
  EXPECT_EQ(called, (std::vector<std::string>{"add", "fallback"}));

  // Without any evaluator the node's outputs get empty values and no error is raised.
  output_value_map bare;
  bare[{p.get(), 0}] = make_f32_tensor({1}, {2});
  graph_evaluator none;
  none.values = &bare;
  EXPECT_TRUE(core::handle_is_null(evaluate_output(none, const_output_port(split, 1))));
  // The sum had no evaluator either, and the map must not be left with an entry for it.
  EXPECT_EQ(bare.count({sum.get(), 0}), 0u);
}

}  // namespace
}  // namespace inferium::graph
