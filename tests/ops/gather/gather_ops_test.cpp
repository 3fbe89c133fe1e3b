/*
 * Exercises three versions of the gather operation from shape inference through host evaluation to
 * constant folding. The inference tests feed typed placeholders and constants into the factories
 * and read the output shape or the error. The evaluation tests pass real tensors for data, indices
 * and axis, in that order. The folding tests put a gather on top of a concatenation and check
 * which existing input takes its place. Evaluation and folding treat an index past the end
 * differently: the first fills in zeros, the second throws.
 */
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Shape {} takes exactly one value and makes a scalar. The node has no other owner once this
// returns, so callers rely on the port to keep it alive.
graph::output_port i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}

TEST(GatherOpsTest, ShapeInferenceTable) {
  struct row {
    const char *data, *indices;
    std::int64_t axis;  // gather_unknown_axis: not a constant
    std::int64_t batch;
    const char* expected;  // nullptr: rejected
  };
  // The output is the data shape up to the axis, then the indices shape past the batch dimensions,
  // then the data shape after the axis. With [2,3,4], [2,5], axis 1 and batch 1 that is [2], [5],
  // [4], so [2,5,4]. A negative batch count adds the indices rank: -1 + 2 = 1. Rejected rows break
  // the batch lengths (2 against 3), put the axis before the batch count, or exceed a rank.
  const row rows[] = {
      {"[2,3]", "[2]", 1, 0, "[2,2]"},        {"[2,3,4]", "[2,5]", 1, 1, "[2,5,4]"},
      {"[2,3,4]", "[3,5]", 1, 1, nullptr},    {"[2,3,4]", "[2,5]", 0, 1, nullptr},
      {"[2,3,4]", "[2,5]", 2, -1, "[2,3,5]"}, {"[2,3,4]", "[2]", 3, 0, nullptr},
      {"[2,3,4]", "[2]", -1, 0, "[2,3,2]"},   {"[2,3,4]", "[2,5]", gather_unknown_axis, 1, "[2,?,?]"},
      {"[2,3,4]", "[2]", 0, 2, nullptr},      {"...", "[2]", 0, 0, "..."},
      {"[]", "[2]", 0, 0, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " " + r.indices + " " + std::to_string(r.axis));
    // The marker value never reaches the node as an axis. It selects a scalar input that is not a
    // constant, so inference knows the output rank, 3 + 2 - 1 - 1 = 3, but only the batch length 2
    // for certain.
    const graph::output_port axis = r.axis == gather_unknown_axis ? input_of(core::element_type_i64, ps("[]"))
                                                                  : i64_constant({}, {r.axis});
    auto make = [&] {
      return make_gather_op_3(input_of(core::element_type_f32, ps(r.data)),
                              input_of(core::element_type_i32, ps(r.indices)), axis, r.batch);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make()->output_partial_shape(0)), r.expected);
    }
  }
  // An axis input of two elements is refused even though both name the same axis.
  EXPECT_THROW(make_gather_op_3(input_of(core::element_type_f32, ps("[2]")),
                                input_of(core::element_type_i32, ps("[2]")), i64_constant({2}, {0, 0}), 0),
               core::general_error);
}

TEST(GatherOpsTest, VersionChecksAndQueries) {
  const auto data = input_of(core::element_type_f32, ps("[2,3]"));
  // Version 1 takes floating-point indices, whereas version 2 refuses the same input just below,
  // so the index type check cannot simply be shared between them.
  EXPECT_NO_THROW(make_gather_op_1(data, input_of(core::element_type_f32, ps("[2]")), i64_constant({}, {0})));
  const std::string indices_text = error_text(
      [&] { make_gather_op_2(data, input_of(core::element_type_f32, ps("[2]")), i64_constant({}, {0}), 0); });
  EXPECT_NE(indices_text.find("indices"), std::string::npos) << indices_text;
  // The indices are valid this time, so the message has to name the axis alone. A text that
  // mentioned both inputs would send the reader to the wrong one.
  const std::string axis_text = error_text([&] {
    make_gather_op_2(data, input_of(core::element_type_i32, ps("[2]")),
                     input_of(core::element_type_f32, ps("[]")), 0);
  });
  EXPECT_NE(axis_text.find("axis"), std::string::npos) << axis_text;
  EXPECT_EQ(axis_text.find("indices"), std::string::npos) << axis_text;

  // Both negative values count from a rank of 3, but from different inputs: the batch count uses
  // the indices and the axis uses the data. Each gives -1 + 3 = 2.
  auto b = make_gather_op_3(input_of(core::element_type_f32, ps("[2,3,4]")),
                            input_of(core::element_type_i32, ps("[2,3,1]")), i64_constant({}, {-1}), -1);
  EXPECT_EQ(b->gather_normalized_batch_count(), 2);
  EXPECT_EQ(b->gather_axis_if_constant(), 2);
  // With the indices rank unknown, -1 cannot be resolved and is returned unchanged, so callers
  // must be ready for a negative count. An axis that is no constant yields the marker value.
  auto dynamic = make_gather_op_3(input_of(core::element_type_f32, ps("[2,3]")),
                                  input_of(core::element_type_i32, ps("...")),
                                  input_of(core::element_type_i64, ps("[]")), -1);
  EXPECT_EQ(dynamic->gather_normalized_batch_count(), -1);
  EXPECT_EQ(dynamic->gather_axis_if_constant(), gather_unknown_axis);
  auto copy = std::static_pointer_cast<gather_op_3>(
      b->clone_on_inputs({input_of(core::element_type_f32, ps("[2,3,4]")),
                          input_of(core::element_type_i32, ps("[2,3,1]")), i64_constant({}, {2})}));
  // The clone keeps the batch count as it was given, not the resolved 2. A clone on indices of
  // another rank can then resolve it afresh.
  EXPECT_EQ(copy->batch_dimension_count(), -1);
}

TEST(GatherOpsTest, EvaluationPicksSlicesAndZeroFillsOutOfRange) {
  auto node = make_gather_op_1(input_of(core::element_type_i32, ps("[2,3]")),
                               input_of(core::element_type_i64, ps("[4]")), i64_constant({}, {1}));
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i32,
               {tensor_of<std::int32_t>(core::element_type_i32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                tensor_of<std::int64_t>(core::element_type_i64, {4}, {2, 0, -1, 3}),
                tensor_of<std::int64_t>(core::element_type_i64, {}, {1})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 4}));
  // For the row 1, 2, 3 the indices 2, 0, -1, 3 give 3, 1, 3, 0: -1 counts back to the last
  // element, and 3 is one past the end and leaves a zero.
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{3, 1, 3, 0, 6, 4, 6, 0}));

  // Out-of-range axis or batch count given at evaluation time is rejected, not read.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  // The node was built with the constant axis 1, yet evaluation goes by the axis tensor it is
  // handed. Axis 5 on data of rank 2 therefore has to be caught here, as shape inference never saw
  // it.
  EXPECT_THROW(node->evaluate_on_host(
                   outputs, {tensor_of<std::int32_t>(core::element_type_i32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                             tensor_of<std::int64_t>(core::element_type_i64, {1}, {0}),
                             tensor_of<std::int64_t>(core::element_type_i64, {}, {5})}),
               core::check_failure_error);
  // The value 0 would be a valid axis; it is the floating-point type of the axis tensor that is
  // refused.
  EXPECT_THROW(node->evaluate_on_host(
                   outputs, {tensor_of<std::int32_t>(core::element_type_i32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                             tensor_of<std::int64_t>(core::element_type_i64, {1}, {0}),
                             tensor_of<float>(core::element_type_f32, {}, {0})}),
               core::check_failure_error);
}

TEST(GatherOpsTest, StringsAndHalfPrecision) {
  const std::string values[3] = {"a", "bb", "ccc"};
  auto strings =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{3}, values);
  auto node = make_gather_op_1(strings->output_port(0), input_of(core::element_type_i32, ps("[2]")),
                               i64_constant({}, {0}));
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_string, {2}, core::make_default_allocator())};
  // The tensor is set up on the constant's own buffer, so the constant has to stay in scope until
  // evaluation is done.
  const core::tensor_handle data =
      core::tensor_handle_wrap_memory(core::element_type_string, {3}, strings->data());
  ASSERT_TRUE(
      node->evaluate_on_host(outputs, {data, tensor_of<std::int32_t>(core::element_type_i32, {2}, {2, 7}),
                                       tensor_of<std::int64_t>(core::element_type_i64, {}, {0})}));
  const auto* got = static_cast<const std::string*>(core::tensor_handle_data(outputs[0]));
  EXPECT_EQ(got[0], "ccc");
  // Index 7 is past the three strings. The fill value is a string of length one holding a zero
  // byte, which does not compare equal to an empty string.
  EXPECT_EQ(got[1], std::string(1, '\0'));

  auto half = make_gather_op_1(input_of(core::element_type_f16, ps("[3]")),
                               input_of(core::element_type_i32, ps("[1]")), i64_constant({}, {0}));
  EXPECT_TRUE(half->has_evaluate());
  // Half floats travel as their 16-bit patterns. -3 is exact in half precision, so the result can
  // be compared without a tolerance.
  const core::tensor_handle picked = evaluate(
      *half, core::element_type_f16,
      {tensor_of<std::uint16_t>(core::element_type_f16, {3},
                                {core::f32_to_f16(1.5f), core::f32_to_f16(2.5f), core::f32_to_f16(-3.0f)}),
       tensor_of<std::int32_t>(core::element_type_i32, {1}, {2}),
       tensor_of<std::int64_t>(core::element_type_i64, {}, {0})});
  EXPECT_EQ(core::f16_to_f32(values_of<std::uint16_t>(picked)[0]), -3.0f);
}

TEST(GatherOpsTest, FoldsOverConcatenationOfOneElementInputs) {
  graph::output_port_list parts;
  for (int i = 0; i < 5; ++i) parts.push_back(input_of(core::element_type_i64, ps("[1]")));
  auto concat = make_concatenation_op(parts, 0);
  // Each part has length one along the concatenated axis, so index 2 of the result is the whole of
  // part 2. That is what lets the gather fold although none of the parts has a known value.
  auto node = make_gather_op_1(concat->output_port(0), i64_constant({1}, {2}), i64_constant({}, {0}));
  graph::output_port_list outputs;
  ASSERT_TRUE(
      node->fold_constants(outputs, {concat->output_port(0), node->input_source_node(1)->output_port(0),
                                     node->input_source_node(2)->output_port(0)}));
  // Indices of shape [1] keep the axis, so the result has the same shape [1] as the part and the
  // part itself can stand in without a new node.
  EXPECT_EQ(outputs[0].node(), parts[2].node());

  // There are only five parts, so index 7 has none to pick. Folding throws here and does not
  // produce the zero that evaluation would.
  auto far = make_gather_op_1(concat->output_port(0), i64_constant({1}, {7}), i64_constant({}, {0}));
  EXPECT_THROW(
      far->fold_constants(outputs, {concat->output_port(0), far->input_source_node(1)->output_port(0),
                                    far->input_source_node(2)->output_port(0)}),
      core::check_failure_error);
  // Two indices would need two parts at once, which no single input can replace. Folding declines
  // by returning false, so the caller keeps the gather.
  auto two = make_gather_op_1(concat->output_port(0), i64_constant({2}, {0, 1}), i64_constant({}, {0}));
  EXPECT_FALSE(
      two->fold_constants(outputs, {concat->output_port(0), two->input_source_node(1)->output_port(0),
                                    two->input_source_node(2)->output_port(0)}));
}

// A scalar index drops the gathered axis, so the picked part has one dimension too many and cannot
// be returned as it is. The fold has to wrap it in a node that removes axis 0.
TEST(GatherOpsTest, ScalarIndexOverConcatenationFoldsToTheInputWithoutItsAxis) {
  struct scalar_case {
    const char* part_shape;
    std::int64_t index;
    std::size_t picked;
    const char* folded_shape;
  };
  // Five one-element inputs; a negative index counts from the end.
  const std::vector<scalar_case> cases = {
      {"[1]", 2, 2, "[]"}, {"[1]", -1, 4, "[]"}, {"[1]", 0, 0, "[]"}, {"[1,1]", 3, 3, "[1]"}};
  for (const scalar_case& c : cases) {
    SCOPED_TRACE(std::string(c.part_shape) + " index " + std::to_string(c.index));
    graph::output_port_list parts;
    for (int i = 0; i < 5; ++i) parts.push_back(input_of(core::element_type_i64, ps(c.part_shape)));
    auto concat = make_concatenation_op(parts, 0);
    // Index -1 resolves against the five concatenated elements: -1 + 5 = 4, the last part.
    auto node = make_gather_op_1(concat->output_port(0), i64_constant({}, {c.index}), i64_constant({}, {0}));
    graph::output_port_list outputs;
    ASSERT_TRUE(
        node->fold_constants(outputs, {concat->output_port(0), node->input_source_node(1)->output_port(0),
                                       node->input_source_node(2)->output_port(0)}));
    ASSERT_EQ(outputs.size(), 1u);
    const graph::node_ptr removal = outputs[0].node_shared();
    EXPECT_NE(std::dynamic_pointer_cast<length_one_axis_removal_op_v1>(removal), nullptr);
    // Comparing node addresses proves that the very same part is reused, not an equal copy of it.
    EXPECT_EQ(removal->input_source_node(0).get(), parts[c.picked].node());
    const std::shared_ptr<graph::constant_node> axes = graph::cast_to_constant(removal->input_source_node(1));
    ASSERT_NE(axes, nullptr);
    EXPECT_EQ(axes->shape(), (core::static_shape{1}));
    // The axes constant holds 32-bit integers in a list of one, and its entry is the concatenation
    // axis 0. For parts of shape [1,1] this leaves [1].
    EXPECT_EQ(*axes->typed_data<std::int32_t>(core::element_type_i32), 0);
    // The fold gives what the gather gives: the picked element without the concatenated axis.
    EXPECT_EQ(core::partial_shape_to_text(outputs[0].partial_shape()), c.folded_shape);
    EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), c.folded_shape);
  }
}

}  // namespace
}  // namespace inferium::ops
