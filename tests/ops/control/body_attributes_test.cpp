// Attribute visiting of the body-owning operations, the sliced-input and concatenated-output
// fields, the loop's concatenated-slices port and host evaluation of a loop node.

#include <gtest/gtest.h>

#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// An empty static shape means rank zero, so the constant holds a single value.
graph::output_port i64_constant(std::int64_t n) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                std::vector<std::int64_t>{n})
      ->output_port(0);
}
// The value is passed as a 64-bit integer, 0 or 1, although the element type of the constant is
// boolean.
graph::output_port flag_constant(bool value) {
  return std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                std::vector<std::int64_t>{value ? 1 : 0})
      ->output_port(0);
}

// Body: x passed through to result 0, a constant true condition as result 1.
struct pass_body {
  // Members are initialized in the order they are declared, and each one uses those before it:
  // value needs x, and body needs both. Reordering them would read a member that is not yet set.
  // The dynamic type and the "..." shape leave x open until an input is attached to it.
  std::shared_ptr<graph::graph_input_node> x =
      graph::make_graph_input_node(core::element_type_dynamic, ps("..."));
  std::shared_ptr<graph::result_node> value = graph::make_result_node(x->output_port(0));
  std::shared_ptr<graph::model> body =
      graph::model::construct_results_parameters({value, graph::make_result_node(flag_constant(true))}, {x});
  std::shared_ptr<loop_op> op;
  // Gives the loop a constant trip count and a constant true condition. The port pair is the
  // iteration parameter index, -1 for none, followed by the condition result index, 1, which is
  // the second result of the body.
  explicit pass_body(std::int64_t trip) {
    op = std::make_shared<loop_op>(i64_constant(trip), flag_constant(true));
    op->set_first_body(body);
    op->set_special_body_ports(loop_special_ports{-1, 1});
  }
};

// Checks the whole call sequence, so both the order of the four attributes and the begin, other,
// end calls around each are fixed.
TEST(BodyAttributes, LoopVisitsBodyListsAndPortsInOrder) {
  pass_body c(3);
  body_set_invariant_input(*c.op, c.x, input_of(core::element_type_f32, ps("[2]")));
  recording_attribute_visitor visitor;
  EXPECT_TRUE(c.op->visit_attributes(visitor));
  const std::vector<std::string> expected{"begin body",
                                          "other body",
                                          "end body",
                                          "begin input_descriptions",
                                          "other input_descriptions",
                                          "end input_descriptions",
                                          "begin output_descriptions",
                                          "other output_descriptions",
                                          "end output_descriptions",
                                          "begin special_body_ports",
                                          "other special_body_ports",
                                          "end special_body_ports"};
  EXPECT_EQ(visitor.calls, expected);
  // Converting to std::string counts up to the terminator, so these checks pin the exact length of
  // each attribute name.
  EXPECT_EQ(std::string(loop_input_descriptions_name).size(), 18u);
  EXPECT_EQ(std::string(loop_output_descriptions_name).size(), 19u);
  EXPECT_EQ(std::string(loop_special_body_ports_name).size(), 18u);

  // A visitor that stores new special ports changes the pair only.
  visitor.store_any[loop_special_body_ports_name] = core::make_any_value(loop_special_ports{0, 1});
  // The second visit writes into the operation: the iteration index moves from its initial -1 to
  // 0, while the condition index keeps its value 1.
  c.op->visit_attributes(visitor);
  EXPECT_EQ(c.op->special_body_ports.current_iteration_parameter_index, 0);
  EXPECT_EQ(c.op->special_body_ports.condition_result_index, 1);
}

// The operation has only its condition input and no bodies set, yet all six attributes are still
// visited, the then branch before the else branch.
TEST(BodyAttributes, ConditionalVisitsBothBodiesUnderTheirOwnNames) {
  conditional_op op(flag_constant(true));
  recording_attribute_visitor visitor;
  EXPECT_TRUE(op.visit_attributes(visitor));
  std::vector<std::string> others;
  for (const std::string& call : visitor.calls) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // substr(6) then drops "other " and leaves the name.
    if (call.rfind("other ", 0) == 0) others.push_back(call.substr(6));
  }
  EXPECT_EQ(others, (std::vector<std::string>{"then_body", "then_inputs", "then_outputs", "else_body",
                                              "else_inputs", "else_outputs"}));
  for (const char* name : {conditional_then_body_name, conditional_else_body_name})
    EXPECT_EQ(std::string(name).size(), 9u);
  for (const char* name : {conditional_then_inputs_name, conditional_else_inputs_name})
    EXPECT_EQ(std::string(name).size(), 11u);
  for (const char* name : {conditional_then_outputs_name, conditional_else_outputs_name})
    EXPECT_EQ(std::string(name).size(), 12u);
}

// The adapters are built on the caller's list and write into it, so the checks read the list
// itself rather than ask the adapter.
TEST(BodyAttributes, ListAdaptersShareRecordsAndRefuseOtherValues) {
  input_description_list list;
  input_description_list_adapter adapter(list);
  const input_description_list given{std::make_shared<invariant_input_description>(2, 0)};
  adapter.set_from_any(core::make_any_value(given));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], given[0]);  // the record is shared, not copied
  // An empty holder is a check failure, whereas a holder with a value of another type, tried next,
  // is a general error.
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  // Handlers are tried in order. With the check failure first, it is caught and reported here even
  // if its type also counts as a general error.
  try {
    adapter.set_from_any(core::make_any_value(std::int64_t{3}));
    ADD_FAILURE() << "a value of another type was accepted";
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "a value of another type is a general error, not a check failure";
  } catch (const core::general_error&) {
  }
  output_description_list outputs;
  output_description_list_adapter out_adapter(outputs);
  // Uses the typed setter rather than the any-value one; the third constructor argument comes back
  // as the iteration, 4.
  out_adapter.set(output_description_list{std::make_shared<body_output_description>(0, 0, 4)});
  EXPECT_EQ(std::dynamic_pointer_cast<body_output_description>(outputs.at(0))->iteration, 4);
}

// The part size replaces the length of the sliced axis in the shape of the body parameter, and
// cloning the loop must carry all the slice fields along.
TEST(BodyAttributes, SlicedInputFieldsShapeTheParameterAndTravelWithCopies) {
  struct row {
    std::int64_t part_size;
    std::int64_t axis;
    const char* expected;  // nullptr: rejected
  };
  // Starting from [4,6], part size 1 on axis 0 gives [1,6] and 2 on axis 1 gives [4,2]. Axis -1
  // counts from the end, and part size -1 leaves that length unknown, hence [4,?]. Part sizes 0
  // and -3 are rejected.
  const row rows[] = {{1, 0, "[1,6]"}, {2, 1, "[4,2]"}, {-1, -1, "[4,?]"}, {0, 0, nullptr}, {-3, 0, nullptr}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.part_size);
    pass_body c(4);
    if (r.expected == nullptr) {
      EXPECT_THROW(body_set_sliced_input(*c.op, c.x, input_of(core::element_type_f32, ps("[4,6]")), 0, 1,
                                         r.part_size, -1, r.axis),
                   graph::node_check_error);
      continue;
    }
    // After the input come start, stride, part size, end and axis. Values such as 2, -1 and 7
    // differ from one another, so fields swapped during the copy would show up below.
    body_set_sliced_input(*c.op, c.x, input_of(core::element_type_f32, ps("[4,6]")), 2, -1, r.part_size, 7,
                          r.axis);
    EXPECT_EQ(c.x->declared_shape(), ps(r.expected));
    // The new inputs follow the order of the original ones: trip count, condition, then the sliced
    // value.
    auto copy = std::dynamic_pointer_cast<loop_op>(c.op->clone_on_inputs(
        {i64_constant(4), flag_constant(true), input_of(core::element_type_f32, ps("[4,6]"))}));
    const auto* sliced =
        dynamic_cast<const sliced_input_description*>(copy->input_descriptions()[0].at(0).get());
    ASSERT_NE(sliced, nullptr);
    // The copy must own a record of its own; a shared one would let a change to one loop reach the
    // other.
    EXPECT_NE(sliced, c.op->input_descriptions()[0][0].get());
    EXPECT_EQ(sliced->start, 2);
    EXPECT_EQ(sliced->stride, -1);
    EXPECT_EQ(sliced->part_size, r.part_size);
    EXPECT_EQ(sliced->end, 7);
    EXPECT_EQ(sliced->axis, r.axis);
  }
}

// Only start 0, stride 1, part size 1 and end -1 are accepted. The rejected rows depart from this
// in the start, in stride and part size together, in the part size alone, and in the end.
TEST(BodyAttributes, ConcatenatedSlicesAcceptOnlyWholeValuesInOrder) {
  pass_body c(10);
  body_set_invariant_input(*c.op, c.x, input_of(core::element_type_f32, ps("[2,3]")));
  struct row {
    std::int64_t start, stride, part_size, end;
  };
  for (const row& r : {row{1, 1, 1, -1}, row{0, 2, 2, -1}, row{0, 1, 2, -1}, row{0, 1, 1, 5}}) {
    const std::string text = error_text([&] {
      loop_get_concatenated_slices(*c.op, c.x->output_port(0), r.start, r.stride, r.part_size, r.end, 0);
    });
    EXPECT_NE(text.find("whole body values"), std::string::npos) << text;
    // A refused request must leave neither a description nor an output behind. The later check of
    // description 0 relies on that, as it expects the first accepted request there.
    EXPECT_EQ(c.op->output_descriptions()[0].size(), 0u);
    EXPECT_EQ(c.op->output_count(), 0u);
  }
  // The loop runs a known 10 times and each pass gives [2,3], so joining on axis 0 yields 10 * 2 =
  // 20 rows. Joining on axis 1 below yields 10 * 3 = 30 columns.
  graph::output_port joined = loop_get_concatenated_slices(*c.op, c.x->output_port(0), 0, 1, 1, -1, 0);
  EXPECT_EQ(joined.partial_shape(), ps("[20,3]"));
  const auto* concat =
      dynamic_cast<const concat_output_description*>(c.op->output_descriptions()[0].at(0).get());
  ASSERT_NE(concat, nullptr);
  EXPECT_EQ(concat->stride, 1);
  EXPECT_EQ(concat->part_size, 1);
  EXPECT_EQ(concat->end, -1);
  graph::output_port wide = loop_get_concatenated_slices(*c.op, c.x->output_port(0), 0, 1, 1, -1, 1);
  EXPECT_EQ(wide.partial_shape(), ps("[2,30]"));
}

// Runs a whole loop on host tensors and reads both kinds of output: the value of the last
// iteration and all iterations joined together.
TEST(BodyAttributes, LoopNodeEvaluatesACounterOnTheHost) {
  // Body: next = count + 1 (merged back into count), condition constant true; the loop runs the
  // trip count of iterations.
  auto count = graph::make_graph_input_node(core::element_type_i64, ps("[1]"));
  auto one = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                    std::vector<std::int64_t>{1});
  auto next = make_element_wise_add_op(count->output_port(0), one->output_port(0), core::broadcast_spec{});
  auto next_result = graph::make_result_node(next->output_port(0));
  auto body = graph::model::construct_results_parameters(
      {next_result, graph::make_result_node(flag_constant(true))}, {count});
  // The trip count and the condition are graph inputs, not constants, so the number of iterations
  // is unknown when shapes are inferred. That is why the joined output is [?] below.
  auto op = std::make_shared<loop_op>(input_of(core::element_type_i64, ps("[]")),
                                      input_of(core::element_type_boolean, ps("[]")));
  op->set_first_body(body);
  op->set_special_body_ports(loop_special_ports{-1, 1});
  // Count starts from the external input and takes the value of next after each iteration, which
  // is what carries the sum forward.
  body_set_merged_input(*op, count, input_of(core::element_type_i64, ps("[1]")), next->output_port(0));
  // The order of these two requests sets the output order: the last value is output 0 and the
  // joined values are output 1, and the tensor list below follows it.
  graph::output_port last = body_get_iter_value(*op, next->output_port(0));
  graph::output_port all = loop_get_concatenated_slices(*op, next->output_port(0), 0, 1, 1, -1, 0);
  EXPECT_EQ(last.partial_shape(), ps("[1]"));
  EXPECT_EQ(all.partial_shape(), ps("[?]"));
  EXPECT_TRUE(op->has_evaluate());

  const std::int64_t trip = 5;
  const std::int64_t start = 10;
  // The second tensor starts with no elements, because its length is known only after the loop has
  // run; evaluation has to resize it to the trip count.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i64, {1}, core::make_default_allocator()),
      core::tensor_handle_allocate(core::element_type_i64, {0}, core::make_default_allocator())};
  // Inputs are the trip count 5, the condition and the starting count 10, in the order in which
  // the loop received them.
  const graph::tensor_list inputs{tensor_of<std::int64_t>(core::element_type_i64, {}, {trip}),
                                  tensor_of<std::uint8_t>(core::element_type_boolean, {}, {1}),
                                  tensor_of<std::int64_t>(core::element_type_i64, {1}, {start})};
  ASSERT_TRUE(op->evaluate_on_host(outputs, inputs));
  EXPECT_EQ(values_of<std::int64_t>(outputs[0]), (std::vector<std::int64_t>{start + trip}));
  std::vector<std::int64_t> expected;
  // The joined value is next, taken after the addition, so the list is 11, 12, 13, 14, 15 and does
  // not contain the start value 10. Its last entry equals the final value, 10 + 5.
  for (std::int64_t k = 1; k <= trip; ++k) expected.push_back(start + k);
  EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{static_cast<std::uint64_t>(trip)}));
  EXPECT_EQ(values_of<std::int64_t>(outputs[1]), expected);

  auto float_trip =
      std::make_shared<loop_op>(input_of(core::element_type_f32, ps("[]")), flag_constant(true));
  EXPECT_FALSE(float_trip->has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
