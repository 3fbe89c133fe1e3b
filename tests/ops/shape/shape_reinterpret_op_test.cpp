/*
 * Checks a node that gives data a new shape taken from a second, integer input. Construction
 * infers the output as far as the target is known: from its values if it is a constant, otherwise
 * from its shape alone. Evaluation resolves the target again from real tensors and copies the
 * elements, while folding a constant reuses its buffer. A flag that decides how zeros in the
 * target are read affects all of these steps.
 */
#include "inferium/ops/shape/shape_reinterpret_op.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Values are always passed as 64-bit integers and stored in the requested type. An empty shape
// with one value makes a scalar target.
graph::output_port target_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values,
                                   core::element_type type = core::element_type_i64) {
  return std::make_shared<graph::constant_node>(type, shape, values)->output_port(0);
}

std::string out_text(const std::shared_ptr<shape_reinterpret_op>& node) {
  return core::partial_shape_to_text(node->output_partial_shape(0));
}

TEST(ShapeReinterpretOpTest, SpecialValuesTable) {
  // With zero_copies set, a 0 in the target takes the data dimension at the same index; otherwise
  // it means a length of zero. A -1 is worked out from the remaining elements, and other negative
  // values are rejected.
  struct row {
    const char* data;
    std::vector<std::int64_t> target;
    bool zero_copies;
    const char* expected;  // nullptr: rejected
  };
  // With {0, -1} and copying on, "[2,3,4]" keeps the 2 and infers 24 / 2 = 12. Intervals divide
  // the same way: "[2..4,6]" holds 12 to 24 elements, so -1 next to 3 becomes 4..8. Empty data
  // "[0,3]" with a literal 0 leaves nothing to divide by, and the inferred dimension is 1.
  const row rows[] = {
      {"[2,3,4]", {4, -1}, false, "[4,6]"},     {"[2,3,4]", {0, -1}, true, "[2,12]"},
      {"[2,3,4]", {0, -1}, false, nullptr},  // a zero while the data holds elements
      {"[2,3,4]", {5, -1}, false, nullptr},  // 24 is not a multiple of 5
      {"[2,3,4]", {6, 4}, false, "[6,4]"},      {"[2,3,4]", {6, 5}, false, nullptr},  // 24 against 30
      {"[0,3]", {0, -1}, false, "[0,1]"},       {"[2,3,4]", {2, 0, 4}, true, "[2,3,4]"},
      {"[2,3,4]", {2, 3, 4, 0}, true, nullptr},  // copies a fourth data dimension
      {"[2,3,4]", {-1, -1}, false, nullptr},     // two dimensions to infer
      {"[2,3,4]", {-2, 12}, false, nullptr},    {"[2,3,4]", {-1}, false, "[24]"},
      {"[2,?,4]", {-1, 4}, false, "[?,4]"},     {"[2,?,4]", {8, -1}, false, "[8,?]"},
      {"[2..4,6]", {-1, 3}, false, "[4..8,3]"}, {"...", {2, -1}, false, "[2,1..]"},
      {"...", {0, 2}, true, "[?,2]"},
  };
  for (const row& r : rows) {
    // The null check is needed because appending a null pointer to a std::string is undefined.
    SCOPED_TRACE(std::string(r.data) + " -> " + (r.expected ? r.expected : "rejected"));
    auto make = [&] {
      return make_shape_reinterpret_op(input_of(core::element_type_f32, ps(r.data)),
                                       target_constant({r.target.size()}, r.target), r.zero_copies);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      EXPECT_EQ(out_text(make()), r.expected);
    }
  }
}

TEST(ShapeReinterpretOpTest, ScalarAndUnknownTargets) {
  // A scalar target must hold 1 and the data must have exactly one element. Both two-element data
  // and a target value of 2 are rejected.
  auto scalar_target = [](std::int64_t v) { return target_constant({}, {v}); };
  EXPECT_EQ(out_text(make_shape_reinterpret_op(input_of(core::element_type_f32, ps("[]")), scalar_target(1),
                                               false)),
            "[]");
  EXPECT_THROW(
      make_shape_reinterpret_op(input_of(core::element_type_f32, ps("[2]")), scalar_target(1), false),
      core::general_error);
  EXPECT_THROW(make_shape_reinterpret_op(input_of(core::element_type_f32, ps("[]")), scalar_target(2), false),
               core::general_error);
  // The target is not a constant here, so only its length can be used. Length 3 gives three
  // unknown dimensions, and a length of 2..4 leaves even the rank open.
  auto unknown = [](const char* data, const char* target) {
    return out_text(make_shape_reinterpret_op(input_of(core::element_type_f32, ps(data)),
                                              input_of(core::element_type_i64, ps(target)), false));
  };
  EXPECT_EQ(unknown("[2,3]", "[3]"), "[?,?,?]");
  EXPECT_EQ(unknown("[2,3]", "[2..4]"), "...");
  EXPECT_EQ(unknown("[2,3]", "..."), "...");
  EXPECT_EQ(unknown("[]", "[]"), "[]");
  // A scalar target asks for a scalar result, which six elements cannot fill. The next case fails
  // because a target may not have two dimensions.
  EXPECT_THROW(unknown("[2,3]", "[]"), core::general_error);
  EXPECT_THROW(unknown("[2,3]", "[2,2]"), core::general_error);
}

TEST(ShapeReinterpretOpTest, SymbolOfTheDataSurvivesACancelledFactor) {
  // The data holds 4 to 40 elements, and dividing by 4 gives 1..10 again. The symbol is compared
  // separately to show that the inferred dimension is tied to the original one and does not merely
  // have the same bounds.
  core::dimension a = core::dimension_from_bounds(1, 10);
  core::dimension_set_symbol(a, std::make_shared<core::symbol_node>());
  auto node = make_shape_reinterpret_op(
      input_of(core::element_type_f32,
               core::partial_shape_from_dimension_list({a, core::dimension_from_length(4)})),
      target_constant({2}, {-1, 4}), false);
  const core::dimension& inferred = core::partial_shape_at(node->output_partial_shape(0), 0);
  EXPECT_EQ(inferred, a);
  EXPECT_TRUE(core::dimension_symbols_equal(inferred.symbol, a.symbol));
}

TEST(ShapeReinterpretOpTest, TargetElementTypes) {
  auto data = [] { return input_of(core::element_type_f32, ps("[4]")); };
  // The target type decides whether the node can be evaluated: i8 can, while i4 is accepted at
  // construction but has no evaluation. Floating-point and boolean targets are refused outright.
  auto i8 = make_shape_reinterpret_op(data(), target_constant({1}, {4}, core::element_type_i8), false);
  EXPECT_TRUE(i8->has_evaluate());
  auto i4 = make_shape_reinterpret_op(data(), input_of(core::element_type_i4, ps("[1]")), false);
  EXPECT_FALSE(i4->has_evaluate());
  EXPECT_THROW(make_shape_reinterpret_op(data(), input_of(core::element_type_f32, ps("[1]")), false),
               core::general_error);
  EXPECT_THROW(make_shape_reinterpret_op(data(), input_of(core::element_type_boolean, ps("[1]")), false),
               core::general_error);
  // Construction marks the target input, index 1, with the attribute.
  EXPECT_TRUE(graph::has_input_marker_attribute(i8->input_port(1)));
}

TEST(ShapeReinterpretOpTest, EvaluationCopiesTheData) {
  // The target values are unknown at construction and arrive only with the input tensors, so
  // evaluation has to resolve the -1 itself.
  auto node = make_shape_reinterpret_op(input_of(core::element_type_f32, ps("[2,3,4]")),
                                        input_of(core::element_type_i64, ps("[2]")), false);
  std::vector<float> values(24);
  // Steps of 0.5 from -3.0 to 8.5 are exact in float, so the copy can be compared for equality.
  for (int i = 0; i < 24; ++i) values[i] = 0.5f * static_cast<float>(i) - 3.0f;
  // The output list starts empty, and evaluation adds the one tensor with the resolved shape {4,
  // 6}.
  graph::tensor_list outputs;
  const graph::tensor_list inputs = {tensor_of<float>(core::element_type_f32, {2, 3, 4}, values),
                                     tensor_of<std::int64_t>(core::element_type_i64, {2}, {4, -1})};
  ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{4, 6}));
  EXPECT_EQ(values_of<float>(outputs[0]), values);
  // A list that already holds two outputs is refused, since the node has one.
  graph::tensor_list two = {outputs[0], outputs[0]};
  EXPECT_THROW(node->evaluate_on_host(two, inputs), core::general_error);
  // 24 elements do not divide by 5. Construction could not see this, so the error comes from
  // evaluation.
  const graph::tensor_list bad = {inputs[0], tensor_of<std::int64_t>(core::element_type_i64, {2}, {5, -1})};
  graph::tensor_list none;
  EXPECT_THROW(node->evaluate_on_host(none, bad), core::general_error);
}

TEST(ShapeReinterpretOpTest, EvaluationOfStringsAndPackedData) {
  auto strings = make_shape_reinterpret_op(input_of(core::element_type_string, ps("[2,2]")),
                                           input_of(core::element_type_i64, ps("[1]")), false);
  core::tensor_handle text =
      core::tensor_handle_allocate(core::element_type_string, {2, 2}, core::make_default_allocator());
  auto* words = static_cast<std::string*>(core::tensor_handle_data(text));
  // The last string is long enough to need heap storage. Copying the raw bytes of the std::string
  // objects would leave both tensors owning the same block, so the elements must be copied as
  // strings.
  const char* sample[] = {"one", "two", "three", "a longer fourth string that is not stored inline"};
  // Assignment needs live std::string objects, so this relies on the allocation having constructed
  // all four.
  for (int i = 0; i < 4; ++i) words[i] = sample[i];
  graph::tensor_list outputs;
  ASSERT_TRUE(
      strings->evaluate_on_host(outputs, {text, tensor_of<std::int64_t>(core::element_type_i64, {1}, {4})}));
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{4}));
  const auto* copied = static_cast<const std::string*>(core::tensor_handle_data(outputs[0]));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copied[i], sample[i]);

  // Three 4-bit values occupy two bytes: the copy moves the tensor's bytes, not one per element.
  auto packed = make_shape_reinterpret_op(input_of(core::element_type_u4, ps("[3]")),
                                          input_of(core::element_type_i64, ps("[2]")), false);
  core::tensor_handle nibbles =
      core::tensor_handle_allocate(core::element_type_u4, {3}, core::make_default_allocator());
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(nibbles));
  // The two bytes hold the nibbles 1, 2 and 3, and the upper half of the second byte belongs to no
  // element.
  bytes[0] = 0x21;
  bytes[1] = 0x03;
  graph::tensor_list packed_out;
  ASSERT_TRUE(packed->evaluate_on_host(
      packed_out, {nibbles, tensor_of<std::int64_t>(core::element_type_i64, {2}, {1, 3})}));
  EXPECT_EQ(core::tensor_handle_byte_size(packed_out[0]), 2u);
  const auto* out_bytes = static_cast<const std::uint8_t*>(core::tensor_handle_data(packed_out[0]));
  EXPECT_EQ(out_bytes[0], 0x21);
  // The mask leaves the unused upper nibble out of the comparison.
  EXPECT_EQ(out_bytes[1] & 0x0f, 0x03);
}

TEST(ShapeReinterpretOpTest, FoldingSharesTheBufferAndCopyKeepsTheAttribute) {
  auto data = std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{2, 3},
                                                     std::vector<std::int64_t>{1, 2, 3, 4, 5, 6});
  // The 0 copies the 2 and the -1 becomes 6 / 2 = 3, so the shape stays {2, 3}.
  auto node = make_shape_reinterpret_op(data->output_port(0), target_constant({2}, {0, -1}), true);
  graph::output_port_list folded;
  ASSERT_TRUE(
      node->fold_constants(folded, {data->output_port(0), node->input_source_node(1)->output_port(0)}));
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(folded[0].node_shared());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->shape(), (core::static_shape{2, 3}));
  // Equal pointers show that the folded constant refers to the same storage instead of a copy.
  EXPECT_EQ(constant->data(), data->data());

  // A constant target is not enough: the data has to be constant as well.
  auto dynamic = make_shape_reinterpret_op(input_of(core::element_type_i32, ps("[2,3]")),
                                           target_constant({1}, {6}), false);
  graph::output_port_list not_folded;
  EXPECT_FALSE(dynamic->fold_constants(not_folded, {dynamic->input_source_node(0)->output_port(0),
                                                    dynamic->input_source_node(1)->output_port(0)}));

  // The clone must carry the flag over. Without it the 0 in the target would be a literal length
  // and would not fit six elements.
  auto copy = std::dynamic_pointer_cast<shape_reinterpret_op>(
      node->clone_on_inputs({data->output_port(0), node->input_source_node(1)->output_port(0)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->zero_copies_input_dim());
  EXPECT_THROW(node->clone_on_inputs({data->output_port(0)}), core::general_error);
  EXPECT_FALSE(shape_reinterpret_op().zero_copies_input_dim());
}

}  // namespace
}  // namespace inferium::ops
