/*
 * Exercises helpers that graph rewrites share: folding a node to a constant, running a callback
 * over the models nested in a node, listing readers, testing constants and operation families,
 * walking producers, and recognising a constant operand that leaves the other operand unchanged.
 * Each test builds a tiny graph from ports of test nodes, calls the helper directly and checks the
 * returned value, the raised error or the order in which nodes were handed over. Expected nodes
 * are mostly compared by pointer, so the local shared pointers both keep the graph alive and serve
 * as the identities to compare with.
 */
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

TEST(TryFoldSingleOutput, FoldsConstantInputsAndKeepsOtherNodes) {
  auto constant =
      graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {3}, {1, -2, 7});
  auto conversion = ops::make_element_type_conversion_op(constant->output_port(0), core::element_type_f32);
  // With a constant behind its only input the conversion can be computed now, so the result is a
  // new constant holding the converted values: the i64 values 1, -2, 7 come back as the floats 1,
  // -2, 7.
  graph::node_ptr folded = try_fold_single_output(conversion);
  auto as_constant = graph::cast_to_constant(folded);
  ASSERT_NE(as_constant, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<float>(*as_constant), (std::vector<float>{1.0f, -2.0f, 7.0f}));

  auto input = testing::make_input(core::partial_shape_from_lengths({3}), core::element_type_i64);
  auto live = ops::make_element_type_conversion_op(input->output_port(0), core::element_type_f32);
  // A graph input has no value to fold from. The same node pointer comes back rather than null or
  // a copy, so a caller can use the result without a check and detect "not folded" by comparing
  // pointers.
  EXPECT_EQ(try_fold_single_output(live), live);

  // clone_and_fold copies the node over the constant and folds the copy.
  auto refolded = graph::cast_to_constant(clone_and_fold(live, {constant->output_port(0)}));
  ASSERT_NE(refolded, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<float>(*refolded), (std::vector<float>{1.0f, -2.0f, 7.0f}));
}

TEST(TryFoldSingleOutput, NodesWithoutExactlyOneOutputAreRefusedNamingTheCount) {
  auto input = testing::make_input(core::partial_shape_from_lengths({2}));
  for (std::uint64_t outputs : {2u, 3u}) {
    auto node = testing::make_op(graph::output_port_list{input->output_port(0)}, outputs);
    try {
      try_fold_single_output(node);
      // FAIL records a failure and returns from the test; it does not throw, so the handler below
      // sees only errors raised by the helper. An error of another type would leave the handler
      // untouched and fail the test as well.
      FAIL() << outputs << " outputs were accepted";
    } catch (const core::check_failure_error& error) {
      EXPECT_NE(std::string(error.what()).find("outputs: " + std::to_string(outputs)), std::string::npos)
          << error.what();
    }
  }
}

TEST(RunOnBodies, EveryNonEmptyBodyRunsWhateverTheEarlierResults) {
  auto body_input = testing::make_input(core::partial_shape_from_lengths({1}));
  auto body = graph::model::construct_from_outputs({graph::make_result_node(body_input->output_port(0))},
                                                   {body_input});
  auto other = graph::model::construct_from_outputs({graph::make_result_node(body_input->output_port(0))},
                                                    {body_input});
  // The node has three body slots and slot 1 stays empty. A loop that called back for it would
  // either add a third entry to the log or pass a null model to the callback.
  auto op = std::make_shared<testing::test_body_op>(graph::output_port_list{}, 3);
  op->set_body(0, body);
  op->set_body(2, other);
  std::vector<graph::model*> ran;
  // Answers true for the first body and false for the later one. The combined result must
  // therefore remember an early true, and that true must not end the loop before slot 2 is
  // reached. Both models read the same input node, so only the model pointer tells them apart.
  auto first_changes = [&](const std::shared_ptr<graph::model>& m) {
    ran.push_back(m.get());
    return m == body;
  };
  EXPECT_TRUE(run_on_bodies(op, first_changes));
  EXPECT_EQ(ran, (std::vector<graph::model*>{body.get(), other.get()}));

  ran.clear();
  // A node without bodies reports no change and never reaches the callback, which is why the log
  // is emptied first and checked again afterwards.
  EXPECT_FALSE(run_on_bodies(testing::make_op({}), first_changes));
  EXPECT_TRUE(ran.empty());

  // The step form runs the step's whole-model operation.
  struct counting_step final : model_step {
    INFERIUM_STEP_RECORD("body_counting_step")
    bool run_on_model(const std::shared_ptr<graph::model>&) override { return ++runs == 1; }
    // Only the first run reports a change: after two bodies the step has answered true, then
    // false, and the combined answer must still be true. The count also shows that the later call
    // on a node without bodies ran nothing.
    int runs = 0;
  } step;
  EXPECT_TRUE(run_step_on_bodies(step, op));
  EXPECT_EQ(step.runs, 2);
  EXPECT_FALSE(run_step_on_bodies(step, testing::make_op({})));
  EXPECT_EQ(step.runs, 2);
}

TEST(NodeReaderInputs, OutputsInOrderThenReadersOfEach) {
  auto input = testing::make_input(core::partial_shape_from_lengths({2}));
  auto source = testing::make_op({input->output_port(0)}, 2);
  // The first reader takes the outputs in reverse: its input 0 reads output 1 and its input 1
  // reads output 0. A list built by going through reader nodes would mix the outputs, while the
  // expected one is grouped by output: 0, 0, 1.
  auto a = make_op({source->output_port(1), source->output_port(0)});
  auto b = make_op({source->output_port(0)});
  const std::vector<graph::input_port> readers = node_reader_inputs(source);
  // Entries are input ports, not nodes, so a node that reads two outputs appears twice: two
  // readers of output 0 plus one of output 1 make three. The order of the two readers of output 0
  // is left unchecked.
  ASSERT_EQ(readers.size(), 3u);
  const auto reads_output = [&](const graph::input_port& reader) { return reader.source().index(); };
  EXPECT_EQ(reads_output(readers[0]), 0u);
  EXPECT_EQ(reads_output(readers[1]), 0u);
  EXPECT_EQ(reads_output(readers[2]), 1u);
  EXPECT_EQ(readers[2].node(), a.get());
  EXPECT_EQ(node_reader_inputs(b).size(), 0u);
}

TEST(ConstantAllValuesEqual, ConstantsAndKnownValues) {
  struct row {
    std::vector<std::int64_t> values;
    core::static_shape shape;
    std::int64_t wanted;
    bool expected;
  };
  // The empty shape {} is a scalar with one element, whereas {0} holds no element at all. With
  // nothing to contradict the wanted value, the empty constant counts as all equal, even to 9;
  // callers that go on to read an element must check for this case themselves.
  const row rows[] = {
      {{4, 4, 4}, {3}, 4, true},
      {{4, 5, 4}, {3}, 4, false},
      {{-1}, {}, -1, true},
      {{}, {0}, 9, true},
  };
  for (const row& r : rows) {
    auto constant =
        graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, r.shape, r.values);
    EXPECT_EQ(constant_all_values_equal(constant->output_port(0), r.wanted), r.expected);
  }
  // A port whose value is known through equal bounds: a conversion of a constant.
  auto constant = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {6, 6});
  auto conversion = ops::make_element_type_conversion_op(constant->output_port(0), core::element_type_i32);
  EXPECT_TRUE(constant_all_values_equal(conversion->output_port(0), 6));
  // An input has no known value, so the answer is a plain false and no error is raised.
  auto input = testing::make_input(core::partial_shape_from_lengths({2}), core::element_type_i64);
  EXPECT_FALSE(constant_all_values_equal(input->output_port(0), 0));
}

TEST(ClassTests, RecordChainDecides) {
  auto input = testing::make_input(core::partial_shape_from_lengths({2}));
  // The type record given as the template argument is what makes a test node count as a gather or
  // a shape-of node; the node built without one belongs to neither family.
  auto gather = testing::make_op<&ops::gather_op_3_type_info>({input->output_port(0)});
  auto shape_of = make_op<&ops::shape_of_typed_op_type_info>({input->output_port(0)});
  auto plain = make_op({input->output_port(0)});
  auto conversion = ops::make_element_type_conversion_op(input->output_port(0), core::element_type_i32);
  EXPECT_TRUE(is_gather_family_op(gather));
  EXPECT_FALSE(is_gather_family_op(plain));
  // A null node is accepted and answers false, so the result of a failed cast can be tested
  // directly.
  EXPECT_FALSE(is_gather_family_op(nullptr));
  // A matching cast returns the very same node and a mismatch returns null, so one call serves as
  // both test and conversion.
  EXPECT_EQ(cast_to_gather_family(gather), gather);
  EXPECT_EQ(cast_to_gather_family(shape_of), nullptr);
  EXPECT_EQ(cast_to_shape_of_family(shape_of), shape_of);
  EXPECT_EQ(cast_to_shape_of_family(gather), nullptr);
  EXPECT_TRUE(is_element_type_conversion_op(conversion.get()));
  EXPECT_FALSE(is_element_type_conversion_op(plain.get()));
  EXPECT_FALSE(is_element_type_conversion_op(nullptr));
}

// A diamond over one input: top reads left and right, both read the input.
struct diamond {
  // Members are initialised in declaration order, so the input must stay first and the top node
  // last: each initialiser reads ports of the nodes above it.
  std::shared_ptr<graph::graph_input_node> input = testing::make_input(core::partial_shape_from_lengths({2}));
  graph::node_ptr left = testing::make_op({input->output_port(0)});
  // Carries a shape-of record so that the same graph also serves the walk that skips such nodes.
  graph::node_ptr right = testing::make_op<&ops::shape_of_op_type_info>({input->output_port(0)});
  graph::node_ptr top = testing::make_op({left->output_port(0), right->output_port(0)});
};

TEST(WalkProducers, DepthFirstLastInputFirstEachNodeOnce) {
  diamond d;
  visited_node_set visited;
  std::vector<graph::node_base*> order;
  const auto record = [&](graph::node_base* n) { order.push_back(n); };
  walk_producers(d.top.get(), visited, record, [](graph::node_base*) { return false; });
  // Trace: top is handed over, then its last input, right, then right's input, and only then left.
  // The shared input is also behind left but is already in the set, so it appears once.
  EXPECT_EQ(order, (std::vector<graph::node_base*>{d.top.get(), d.right.get(), d.input.get(), d.left.get()}));

  // A second walk sharing the set hands over its start and nothing the first walk met.
  order.clear();
  walk_producers(d.left.get(), visited, record, [](graph::node_base*) { return false; });
  // The start is already in the set from the first walk and is still handed over, while its input
  // is held back because it was met before.
  EXPECT_EQ(order, (std::vector<graph::node_base*>{d.left.get()}));

  // Skipping a shape-of node hides it and what only it reads.
  visited.clear();
  // The set has to be emptied as well: after the first walk it holds the shape-of node and the
  // input, and the walk would stop at them even if the skipping rule did nothing.
  order.clear();
  auto chain = testing::make_op({d.right->output_port(0)});
  walk_producers_skipping_shape_of(chain.get(), visited, record);
  EXPECT_EQ(order, (std::vector<graph::node_base*>{chain.get()}));

  visited.clear();
  // A null start is allowed: nothing is recorded and nothing enters the set.
  walk_producers(nullptr, visited, record, [](graph::node_base*) { return false; });
  EXPECT_TRUE(visited.empty());
}

TEST(WalkProducers, RejectingGraphInputsRaisesAtTheInput) {
  diamond d;
  visited_node_set visited;
  // The error message is expected to name the offending input, so the node gets a name that the
  // handler can look for.
  d.input->set_given_name("the_input");
  try {
    walk_producers_rejecting_graph_inputs(d.top.get(), visited, [](graph::node_base*) {});
    FAIL() << "the graph input was accepted";
  } catch (const core::check_failure_error& error) {
    EXPECT_NE(std::string(error.what()).find("the_input"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

TEST(ConstantOperandIsNeutral, ValueTypeAndBroadcastRules) {
  enum kind { add, subtract, multiply, divide, other };
  struct row {
    kind op;
    core::element_type type;
    core::static_shape constant_shape;
    std::int64_t value;
    const char* data_shape;
    bool expected;
  };
  const core::element_type f32 = core::element_type_f32, f64{6}, bf16{3}, u64{20}, i8 = core::element_type_i8;
  // Dropping the operation puts the data operand in place of the result, so the value must be 0
  // for add and subtract or 1 for multiply and divide, and broadcasting must not alter the data's
  // shape. Shapes are aligned from the last dimension: {3,1} against [2,3,5] compares 1 with 5 and
  // 3 with 3, leaving the leading 2 free.
  const row rows[] = {
      {add, f32, {}, 0, "[2,3]", true},
      {add, f32, {1, 3}, 0, "[3]", false},     // constant rank above the data's
      {add, f32, {3, 1}, 0, "[2,3,5]", true},  // size 1 skipped, 3 meets the middle 3
      {add, f32, {4}, 0, "[2,3]", false},
      {add, f32, {3}, 0, "[2,?]", false},  // a dynamic dimension is not the size
      {add, f32, {3}, 0, "...", false},
      {subtract, i8, {2}, 0, "[2]", true},
      {add, f32, {}, 1, "[2]", false},
      {multiply, f32, {3}, 1, "[3]", true},
      {multiply, f32, {3}, 2, "[3]", false},
      {multiply, u64, {}, 1, "[3]", true},
      {divide, f64, {2}, 1, "[2]", true},
      {divide, bf16, {2}, 1, "[2]", false},   // not among the read types
      {multiply, f32, {0}, 1, "[2]", false},  // no element to read
      {other, f32, {}, 0, "[2]", false},
  };
  // The row must be a reference into the array, because the failure message computes its index by
  // subtracting the start of the array from its address.
  for (const row& r : rows) {
    auto data = testing::make_input(core::partial_shape_from_text(r.data_shape));
    auto constant = graph::make_constant_node_from_values<std::int64_t>(r.type, r.constant_shape, {r.value});
    // The constant is the second operand in each row. For subtract and divide the side matters: x
    // - 0 and x / 1 equal x, but 0 - x and 1 / x do not.
    const graph::output_port_list inputs{data->output_port(0), constant->output_port(0)};
    graph::node_ptr node;
    switch (r.op) {
      case add:
        node = testing::make_op<&ops::element_wise_add_type_info>(inputs);
        break;
      case subtract:
        node = make_op<&ops::subtraction_op_type_info>(inputs);
        break;
      case multiply:
        node = make_op<&ops::multiply_op_type_info>(inputs);
        break;
      case divide:
        node = make_op<&ops::division_op_type_info>(inputs);
        break;
      case other:
        node = make_op(inputs);
        break;
    }
    EXPECT_EQ(constant_operand_is_neutral(node, constant->output_port(0), data->output_port(0)), r.expected)
        << "row " << (&r - rows);
  }
}

TEST(ConstantOperandIsNeutral, NanAndDequantizingMultiplyAreNot) {
  auto data = testing::make_input(core::partial_shape_from_lengths({2}));
  const float nan_value = std::numeric_limits<float>::quiet_NaN();
  auto nan_constant =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{}, &nan_value);
  auto add = testing::make_op<&ops::element_wise_add_type_info>(
      {data->output_port(0), nan_constant->output_port(0)});
  // NaN compares unequal to every number, including 0, and adding it turns each result into NaN,
  // so the operation has to stay.
  EXPECT_FALSE(constant_operand_is_neutral(add, nan_constant->output_port(0), data->output_port(0)));

  auto quantized = make_input(core::partial_shape_from_lengths({2}), core::element_type_i8);
  auto conversion = ops::make_element_type_conversion_op(quantized->output_port(0), core::element_type_f32);
  auto one = graph::make_constant_node_from_values<std::int64_t>(core::element_type_f32, {}, {1});
  auto direct = make_op<&ops::multiply_op_type_info>({conversion->output_port(0), one->output_port(0)});
  EXPECT_TRUE(is_dequantizing_multiply(direct->output_port(0)));
  // The factor is 1 and the shape fits, yet the answer is no: a multiply fed by an integer-to-real
  // conversion is recognised as dequantizing, and that takes precedence over the neutral value.
  EXPECT_FALSE(constant_operand_is_neutral(direct, one->output_port(0), conversion->output_port(0)));
  auto zero_point = graph::make_constant_node_from_values<std::int64_t>(core::element_type_f32, {}, {3});
  auto shifted =
      make_op<&ops::subtraction_op_type_info>({conversion->output_port(0), zero_point->output_port(0)});
  // A subtraction between the conversion and the multiply, here of 3, does not hide the pattern.
  auto through = make_op<&ops::multiply_op_type_info>({shifted->output_port(0), one->output_port(0)});
  EXPECT_TRUE(is_dequantizing_multiply(through->output_port(0)));
  // A real-to-real conversion does not dequantize.
  auto widened = ops::make_element_type_conversion_op(data->output_port(0), core::element_type{6});
  auto plain = make_op<&ops::multiply_op_type_info>({widened->output_port(0), one->output_port(0)});
  EXPECT_FALSE(is_dequantizing_multiply(plain->output_port(0)));
  // A port whose node is not a multiply is answered with false.
  EXPECT_FALSE(is_dequantizing_multiply(data->output_port(0)));
  EXPECT_TRUE(is_elementwise_multiply_op(through));
  EXPECT_TRUE(is_elementwise_subtract_op(shifted));
  EXPECT_FALSE(is_elementwise_add_op(shifted));
  EXPECT_FALSE(is_elementwise_divide_op(nullptr));
}

}  // namespace
}  // namespace inferium::transformations
