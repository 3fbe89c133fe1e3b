/*
 * Checks loop_body_evaluate by building tiny graph bodies, running them and comparing the outer
 * output tensors with values worked out by hand. A test wires parameters into a body with body_of,
 * describes how outer inputs reach the parameters and how body results reach the outer outputs,
 * and then evaluates. In these bodies result 0 is the continue condition. The outer inputs start
 * with the trip count and the first condition, so data inputs begin at index 2. The index pair
 * passed after the descriptions gives the iteration parameter, -1 when the body has none, and the
 * result that holds the condition.
 */
#include "inferium/ops/reference/loop_body_evaluation.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The text gives only the starting shape: the growing body further down declares "[1]" and still
// takes longer tensors in later iterations.
std::shared_ptr<graph::graph_input_node> parameter(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

// Serves as result 0 of bodies that must not stop by themselves, which leaves the trip count as
// the limit. Boolean elements are held as one byte each, hence the uint8 source.
graph::output_port true_constant() {
  const std::uint8_t yes = 1;
  return std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{1}, &yes)
      ->output_port(0);
}

// Positions matter: the i-th port becomes result i and the i-th parameter becomes parameter i, and
// the input and output descriptions refer to both by these numbers. Reordering either list means
// renumbering the descriptions.
std::shared_ptr<graph::model> body_of(const std::vector<graph::output_port>& results,
                                      const graph::parameter_list& params) {
  graph::result_list list;
  for (const graph::output_port& r : results) list.push_back(graph::make_result_node(r));
  return graph::model::construct_results_parameters(list, params);
}

// The empty shape makes a rank-0 tensor with one element, the form in which the tests pass a trip
// count.
core::tensor_handle i64_scalar(std::int64_t v) {
  return tensor_of<std::int64_t>(core::element_type_i64, {}, {v});
}
core::tensor_handle flag(bool v) {
  return tensor_of<std::uint8_t>(core::element_type_boolean, {}, {v ? std::uint8_t{1} : std::uint8_t{0}});
}
// A zero-length placeholder of the right element type, for outputs whose shape depends on the run.
// The evaluation leaves a tensor of the real shape in that slot, such as {3} after three
// iterations.
core::tensor_handle empty_of(core::element_type type) {
  return core::tensor_handle_allocate(type, {0}, core::make_default_allocator());
}

// Result 1 is the iteration number of shape [1], joined along axis 0, so three iterations give {0,
// 1, 2} of shape {3}. The second data path passes a tensor through the body unchanged and reads it
// back from the last iteration.
TEST(LoopBodyEvaluationTest, IterationNumbersAndInvariantInputs) {
  auto iteration = parameter(core::element_type_i64, "[1]");
  auto x = parameter(core::element_type_i32, "[1,4]");
  auto body = body_of({true_constant(), iteration->output_port(0), x->output_port(0)}, {iteration, x});
  // A concatenating description takes result index, outer output index and axis; a last-value
  // description takes result index and outer output index.
  const output_description_list outputs{std::make_shared<concat_output_description>(1, 0, 0),
                                        std::make_shared<body_output_description>(2, 1)};
  // Outer input 2, the first one after trip count and condition, feeds parameter 1 with the same
  // tensor in each iteration.
  const input_description_list inputs{std::make_shared<invariant_input_description>(2, 1)};
  graph::tensor_list outer_outputs{
      empty_of(core::element_type_i64),
      core::tensor_handle_allocate(core::element_type_i32, {1, 4}, core::make_default_allocator())};
  core::property_map context;
  loop_body_evaluate(
      *body, outputs, inputs, {0, 0}, outer_outputs,
      {i64_scalar(3), flag(true), tensor_of<std::int32_t>(core::element_type_i32, {1, 4}, {1, 2, 3, 4})},
      context);
  EXPECT_EQ(core::tensor_handle_shape(outer_outputs[0]), (core::static_shape{3}));
  EXPECT_EQ(values_of<std::int64_t>(outer_outputs[0]), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(values_of<std::int32_t>(outer_outputs[1]), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// Seven iterations run over five elements. Iterations 0 to 4 read 14, 13, 12, 11 and 10 from the
// back; iterations 5 and 6 find no further slice and read 10 again, so a trip count above the
// slice count is not an error.
TEST(LoopBodyEvaluationTest, ReversedSlicesRepeatTheLastOne) {
  auto slice = parameter(core::element_type_i32, "[1]");
  auto body = body_of({true_constant(), slice->output_port(0)}, {slice});
  const output_description_list outputs{std::make_shared<concat_output_description>(1, 0, 0)};
  const input_description_list inputs{std::make_shared<sliced_input_description>(2, 0, -1, 0)};
  graph::tensor_list outer_outputs{empty_of(core::element_type_i32)};
  core::property_map context;
  // With -1 as the first index no parameter receives the iteration number, so parameter 0 is free
  // for the slice.
  loop_body_evaluate(
      *body, outputs, inputs, {-1, 0}, outer_outputs,
      {i64_scalar(7), flag(true), tensor_of<std::int32_t>(core::element_type_i32, {5}, {10, 11, 12, 13, 14})},
      context);
  EXPECT_EQ(values_of<std::int32_t>(outer_outputs[0]),
            (std::vector<std::int32_t>{14, 13, 12, 11, 10, 10, 10}));
}

// The carried value starts at 1 and doubles each time: 2, then 4, then 8. One output collects all
// three sums and the other keeps the last, so a single body result can feed two outer outputs and
// the next iteration at once.
TEST(LoopBodyEvaluationTest, MergedInputsFollowTheBodyAndReshapeIt) {
  auto acc = parameter(core::element_type_f32, "[1]");
  auto doubled = make_element_wise_add_op(acc->output_port(0), acc->output_port(0));
  auto body = body_of({true_constant(), doubled->output_port(0)}, {acc});
  // Outer input 2 gives parameter 0 its first value; from the second iteration on, the parameter
  // takes result 1 of the iteration before.
  const input_description_list inputs{std::make_shared<merged_input_description>(2, 0, 1)};
  graph::tensor_list outer_outputs{empty_of(core::element_type_f32), empty_of(core::element_type_f32)};
  const output_description_list outputs{std::make_shared<concat_output_description>(1, 0, 0),
                                        std::make_shared<body_output_description>(1, 1)};
  core::property_map context;
  loop_body_evaluate(*body, outputs, inputs, {-1, 0}, outer_outputs,
                     {i64_scalar(3), flag(true), tensor_of<float>(core::element_type_f32, {1}, {1})},
                     context);
  EXPECT_EQ(values_of<float>(outer_outputs[0]), (std::vector<float>{2, 4, 8}));
  EXPECT_EQ(values_of<float>(outer_outputs[1]), (std::vector<float>{8}));

  // A body whose result grows by one element each iteration: the parameter is reshaped and the
  // body revalidated before every next iteration.
  auto grow = parameter(core::element_type_f32, "[1]");
  const float one = 1;
  auto tail = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1}, &one);
  // The results have lengths 2, 3 and 4, so the parameter declared as [1] must accept lengths 2
  // and 3 on the way: {5}, {5, 1}, {5, 1, 1}, and {5, 1, 1, 1} at the end.
  auto longer = make_concatenation_op({grow->output_port(0), tail->output_port(0)}, 0);
  auto growing = body_of({true_constant(), longer->output_port(0)}, {grow});
  graph::tensor_list last{empty_of(core::element_type_f32)};
  // The input descriptions of the first body fit here too, because this body also has its carried
  // parameter at index 0 and the value to carry at result 1.
  loop_body_evaluate(*growing, {std::make_shared<body_output_description>(1, 0)}, inputs, {-1, 0}, last,
                     {i64_scalar(3), flag(true), tensor_of<float>(core::element_type_f32, {1}, {5})},
                     context);
  EXPECT_EQ(values_of<float>(last[0]), (std::vector<float>{5, 1, 1, 1}));
}

// A trip count of -1 sets no limit, so only result 0 can end the loop. The body tests i < 3 on its
// current number: 0, 1 and 2 say go on, 3 says stop. The iteration that computes false still
// delivers its outputs, hence four values and not three.
TEST(LoopBodyEvaluationTest, UnlimitedTripCountStopsOnTheCondition) {
  auto iteration = parameter(core::element_type_i64, "[1]");
  const std::int64_t three = 3;
  auto limit = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1}, &three);
  auto go_on = make_less_op(iteration->output_port(0), limit->output_port(0));
  auto body = body_of({go_on->output_port(0), iteration->output_port(0)}, {iteration});
  graph::tensor_list outer_outputs{empty_of(core::element_type_i64)};
  core::property_map context;
  loop_body_evaluate(*body, {std::make_shared<concat_output_description>(1, 0, 0)}, {}, {0, 0}, outer_outputs,
                     {i64_scalar(-1), flag(true)}, context);
  EXPECT_EQ(values_of<std::int64_t>(outer_outputs[0]), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// When the body does not run, the carried output falls back to the outer initial value. A
// concatenated output keeps the shape of one body result with the joined axis set to 0: [2,3]
// along axis 1 gives {2, 0}, and [1] along axis 0 gives {0}.
TEST(LoopBodyEvaluationTest, NoIterationGivesInitialValuesAndEmptyConcatenations) {
  // Body: acc + acc carried back into acc, the sum also concatenated along axis 1 and the
  // iteration number along axis 0, and an invariant input passed through.
  auto iteration = parameter(core::element_type_i64, "[1]");
  auto acc = parameter(core::element_type_f32, "[2,3]");
  auto x = parameter(core::element_type_i32, "[4]");
  auto doubled = make_element_wise_add_op(acc->output_port(0), acc->output_port(0));
  auto body =
      body_of({true_constant(), doubled->output_port(0), iteration->output_port(0), x->output_port(0)},
              {iteration, acc, x});
  // Result 1 feeds parameter 1 again after outer input 2 has started it. Outer output 0 reads the
  // same result 1, and this shared result index is what ties it to an initial value when nothing
  // runs.
  const input_description_list inputs{std::make_shared<merged_input_description>(2, 1, 1),
                                      std::make_shared<invariant_input_description>(3, 2)};
  const output_description_list outputs{std::make_shared<body_output_description>(1, 0),
                                        std::make_shared<concat_output_description>(1, 1, 1),
                                        std::make_shared<concat_output_description>(2, 2, 0)};
  const std::vector<float> initial{1, 2, 3, 4, 5, 6};
  struct start_case {
    const char* name;
    std::int64_t trip_count;
    bool condition;
  };
  // The middle case would allow five iterations, so it shows that a false first condition alone is
  // enough to prevent them.
  for (const start_case& c : {start_case{"trip count 0", 0, true},
                              start_case{"first condition false", 5, false}, start_case{"both", 0, false}}) {
    SCOPED_TRACE(c.name);
    // Fresh placeholders for each case keep the shapes and values of one case from satisfying the
    // checks of the next.
    graph::tensor_list outer_outputs{empty_of(core::element_type_f32), empty_of(core::element_type_f32),
                                     empty_of(core::element_type_i64)};
    core::property_map context;
    loop_body_evaluate(*body, outputs, inputs, {0, 0}, outer_outputs,
                       {i64_scalar(c.trip_count), flag(c.condition),
                        tensor_of<float>(core::element_type_f32, {2, 3}, initial),
                        tensor_of<std::int32_t>(core::element_type_i32, {4}, {7, 8, 9, 10})},
                       context);
    EXPECT_EQ(core::tensor_handle_shape(outer_outputs[0]), (core::static_shape{2, 3}));
    EXPECT_EQ(values_of<float>(outer_outputs[0]), initial);
    EXPECT_EQ(core::tensor_handle_shape(outer_outputs[1]), (core::static_shape{2, 0}));
    EXPECT_EQ(core::tensor_handle_shape(outer_outputs[2]), (core::static_shape{0}));
  }
  // One iteration for comparison: the carried value doubles once.
  graph::tensor_list once{empty_of(core::element_type_f32), empty_of(core::element_type_f32),
                          empty_of(core::element_type_i64)};
  core::property_map context;
  loop_body_evaluate(*body, outputs, inputs, {0, 0}, once,
                     {i64_scalar(1), flag(true), tensor_of<float>(core::element_type_f32, {2, 3}, initial),
                      tensor_of<std::int32_t>(core::element_type_i32, {4}, {7, 8, 9, 10})},
                     context);
  EXPECT_EQ(values_of<float>(once[0]), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(core::tensor_handle_shape(once[1]), (core::static_shape{2, 3}));
  // A last-iteration output that no carried input feeds has no value without an iteration.
  const output_description_list invariant_last{std::make_shared<body_output_description>(3, 0)};
  graph::tensor_list plain{empty_of(core::element_type_i32)};
  // Result 3 is x itself, and its outer tensor is known, but an invariant input does not count as
  // an initial value the way a merged one does, so the evaluation raises an error.
  expect_general_error_quoting("runs no iteration", [&] {
    loop_body_evaluate(*body, invariant_last, inputs, {0, 0}, plain,
                       {i64_scalar(0), flag(true), tensor_of<float>(core::element_type_f32, {2, 3}, initial),
                        tensor_of<std::int32_t>(core::element_type_i32, {4}, {7, 8, 9, 10})},
                       context);
  });
}

TEST(LoopBodyEvaluationTest, Failures) {
  auto iteration = parameter(core::element_type_i32, "[1]");
  auto body = body_of({true_constant(), iteration->output_port(0)}, {iteration});
  const output_description_list outputs{std::make_shared<concat_output_description>(1, 0, 0)};
  graph::tensor_list outer_outputs{empty_of(core::element_type_i32)};
  core::property_map context;
  // A trip count held as f32 is refused, although its value 2 is a whole number.
  expect_general_error_quoting("trip count", [&] {
    loop_body_evaluate(*body, outputs, {}, {0, 0}, outer_outputs,
                       {tensor_of<float>(core::element_type_f32, {}, {2}), flag(true)}, context);
  });
  // A 32-bit iteration parameter receives 32-bit numbers.
  loop_body_evaluate(*body, outputs, {}, {0, 0}, outer_outputs, {i64_scalar(2), flag(true)}, context);
  EXPECT_EQ(values_of<std::int32_t>(outer_outputs[0]), (std::vector<std::int32_t>{0, 1}));
  // An f32 parameter cannot take the iteration number, while the i64 and i32 parameters used
  // elsewhere in these tests can.
  auto real = parameter(core::element_type_f32, "[1]");
  auto real_body = body_of({true_constant(), real->output_port(0)}, {real});
  graph::tensor_list real_outputs{empty_of(core::element_type_f32)};
  expect_general_error_quoting("iteration parameter", [&] {
    loop_body_evaluate(*real_body, {std::make_shared<concat_output_description>(1, 0, 0)}, {}, {0, 0},
                       real_outputs, {i64_scalar(2), flag(true)}, context);
  });
  // Only outer inputs 0 and 1 are passed, so a description that names input 5 points past the list
  // and surfaces as std::out_of_range.
  EXPECT_THROW(loop_body_evaluate(*body, outputs, {std::make_shared<invariant_input_description>(5, 0)},
                                  {0, 0}, outer_outputs, {i64_scalar(2), flag(true)}, context),
               std::out_of_range);
}

}  // namespace
}  // namespace inferium::ops
