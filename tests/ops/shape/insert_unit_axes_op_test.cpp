/*
 * Checks a node that inserts axes of length one into a shape while keeping the elements in place.
 * The axes arrive as a second input: constant values let the builder infer the output shape, and
 * unknown ones leave its rank open until evaluation reads the axes tensor. Evaluation is checked
 * by shape and values, folding by whether the new constant uses the same memory as the old one.
 */
#include "inferium/ops/shape/insert_unit_axes_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port axes_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}

TEST(InsertUnitAxesOpTest, ShapeInferenceTable) {
  struct row {
    core::static_shape axes_shape;
    std::vector<std::int64_t> axes;
    const char* expected;  // nullptr: rejected
  };
  // Axes count within the rank of the data plus the number of axes listed, repeats included. For
  // {1, -3} that is 2 + 2 = 4, so -3 becomes 1, a repeat of the first axis, and a single unit axis
  // is inserted. With one axis the rank is 3, so 4 is out of range. A scalar axes input is
  // accepted; an empty list and a rank-two input are refused.
  const row rows[] = {
      {{1}, {0}, "[1,3,4]"}, {{1}, {-1}, "[3,4,1]"},   {{2}, {0, 3}, "[1,3,4,1]"},
      {{}, {1}, "[3,1,4]"},  {{2}, {1, 1}, "[3,1,4]"}, {{2}, {1, -3}, "[3,1,4]"},
      {{1}, {4}, nullptr},   {{0}, {}, nullptr},       {{2, 1}, {0, 1}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected ? r.expected : "rejected");
    auto make = [&] {
      return make_insert_unit_axes_op(input_of(core::element_type_f32, ps("[3,4]")),
                                      axes_constant(r.axes_shape, r.axes));
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make()->output_partial_shape(0)), r.expected);
    }
  }
  // One axis is listed, but without its value the whole output shape stays dynamic, rank included.
  EXPECT_EQ(
      core::partial_shape_to_text(make_insert_unit_axes_op(input_of(core::element_type_f32, ps("[3,4]")),
                                                           input_of(core::element_type_i64, ps("[1]")))
                                      ->output_partial_shape(0)),
      "...");
}

TEST(InsertUnitAxesOpTest, EvaluationCreatesItsOutputAndFoldingSharesTheBuffer) {
  auto node = make_insert_unit_axes_op(input_of(core::element_type_i32, ps("[2]")),
                                       input_of(core::element_type_i64, ps("[1]")));
  // Left empty on purpose: evaluation has to add the output tensor itself.
  graph::tensor_list outputs;
  ASSERT_TRUE(node->evaluate_on_host(outputs, {tensor_of<std::int32_t>(core::element_type_i32, {2}, {5, 6}),
                                               tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})}));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{1, 2}));
  EXPECT_EQ(values_of<std::int32_t>(outputs[0]), (std::vector<std::int32_t>{5, 6}));

  auto data = std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{2},
                                                     std::vector<std::int64_t>{7, 8});
  auto foldable = make_insert_unit_axes_op(data->output_port(0), axes_constant({1}, {1}));
  graph::output_port_list folded;
  ASSERT_TRUE(foldable->fold_constants(
      folded, {data->output_port(0), foldable->input_source_node(1)->output_port(0)}));
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(folded[0].node_shared());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->shape(), (core::static_shape{2, 1}));
  // Equal pointers show that the elements were not copied; the two constants differ in shape.
  EXPECT_EQ(constant->data(), data->data());
  // The call is the same as the one that succeeded above, so the marker alone makes it fail.
  graph::disable_constant_folding(*foldable);
  EXPECT_FALSE(foldable->fold_constants(
      folded, {data->output_port(0), foldable->input_source_node(1)->output_port(0)}));
  // Both inputs are needed for a copy, the data alone is not enough.
  EXPECT_THROW(foldable->clone_on_inputs({data->output_port(0)}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
