/*
 * Checks two operations that return the shape of their input as a one-dimensional integer tensor.
 * One shape gives rise to several results: the inferred output shape, evaluated values, lower and
 * upper bounds, symbols for the values, and a folded constant. How much the input shape reveals
 * decides which of these succeed.
 */
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(ShapeOfOpsTest, InferenceAndEvaluation) {
  // Rank 3 gives an output of length 3. With an unknown rank the output is still one-dimensional,
  // but its length is unknown.
  auto a = make_shape_of_typed_op(input_of(core::element_type_f32, ps("[2,3,4]")), core::element_type_i32);
  EXPECT_EQ(a->output_element_type(0), core::element_type_i32);
  EXPECT_EQ(core::partial_shape_to_text(a->output_partial_shape(0)), "[3]");
  EXPECT_EQ(core::partial_shape_to_text(
                make_shape_of_op(input_of(core::element_type_f32, ps("...")))->output_partial_shape(0)),
            "[?]");
  // The result depends on the shape alone, so no element values are listed.
  const core::tensor_handle out =
      evaluate(*a, core::element_type_i32, {tensor_of<float>(core::element_type_f32, {2, 3, 4}, {})});
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{2, 3, 4}));
  // A scalar has no dimensions, so the result is an empty list of shape {0}, not a scalar.
  auto scalar = make_shape_of_op(input_of(core::element_type_f32, ps("[]")));
  const core::tensor_handle none =
      evaluate(*scalar, core::element_type_i64, {tensor_of<float>(core::element_type_f32, {}, {1})});
  EXPECT_EQ(core::tensor_handle_shape(none), (core::static_shape{0}));
  bool ok = true;
  // Evaluating into an f32 output reports failure through the flag.
  evaluate(*scalar, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {}, {1})}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_THROW(make_shape_of_typed_op(input_of(core::element_type_f32, ps("[2]")), core::element_type_u32),
               core::general_error);
}

TEST(ShapeOfOpsTest, BoundsClampForThirtyTwoBitOutputs) {
  // The unknown dimension ranges from 0 to unbounded. Its lower value is 0, and its upper value
  // becomes the largest number the output type can hold.
  const core::partial_shape shape = ps("[2,?]");
  auto narrow = make_shape_of_typed_op(input_of(core::element_type_f32, shape), core::element_type_i32);
  auto wide = make_shape_of_typed_op(input_of(core::element_type_f32, shape), core::element_type_i64);
  // The caller allocates the bound tensors with the output's type and one element per dimension.
  graph::tensor_list lower{
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator())};
  graph::tensor_list upper{
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator())};
  ASSERT_TRUE(narrow->compute_lower_values(lower));
  ASSERT_TRUE(narrow->compute_upper_values(upper));
  EXPECT_EQ(values_of<std::int32_t>(lower[0]), (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(values_of<std::int32_t>(upper[0]),
            (std::vector<std::int32_t>{2, std::numeric_limits<std::int32_t>::max()}));
  graph::tensor_list wide_upper{
      core::tensor_handle_allocate(core::element_type_i64, {2}, core::make_default_allocator())};
  ASSERT_TRUE(wide->compute_upper_values(wide_upper));
  EXPECT_EQ(values_of<std::int64_t>(wide_upper[0]),
            (std::vector<std::int64_t>{2, std::numeric_limits<std::int64_t>::max()}));
  // Without a rank there is no list of dimensions to fill, so the call returns false even with a
  // tensor supplied.
  auto dynamic_rank = make_shape_of_op(input_of(core::element_type_f32, ps("...")));
  EXPECT_FALSE(dynamic_rank->compute_upper_values(wide_upper));
}

TEST(ShapeOfOpsTest, ValueSymbolsAndFolding) {
  core::partial_shape shape = ps("[?,?]");
  const core::symbol_ref s = std::make_shared<core::symbol_node>();
  // Only the second dimension gets a symbol. One is enough for success, and the other entry stays
  // null; a shape with no symbols at all returns false.
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 1), s);
  auto node = make_shape_of_op(input_of(core::element_type_f32, shape));
  graph::symbol_lists symbols;
  EXPECT_TRUE(node->compute_value_symbols(symbols));
  ASSERT_EQ(symbols[0].size(), 2u);
  EXPECT_EQ(symbols[0][0], nullptr);
  EXPECT_EQ(symbols[0][1], s);
  EXPECT_FALSE(
      make_shape_of_op(input_of(core::element_type_f32, ps("[?,?]")))->compute_value_symbols(symbols));

  // The input is not a constant: a fully static shape is enough to fold, and "[5,6]" gives 5 and
  // 6.
  auto folded = make_shape_of_typed_op(input_of(core::element_type_f32, ps("[5,6]")), core::element_type_i64);
  graph::output_port_list outputs;
  ASSERT_TRUE(folded->fold_constants(outputs, {folded->input_source_node(0)->output_port(0)}));
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(outputs[0].node_shared());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->typed_data<std::int64_t>(core::element_type_i64)[1], 6);
  // The marker is set after the successful fold, so the same node and input now fail because of
  // the marker alone.
  graph::disable_constant_folding(*folded);
  EXPECT_FALSE(folded->fold_constants(outputs, {folded->input_source_node(0)->output_port(0)}));
  auto dynamic = make_shape_of_op(input_of(core::element_type_f32, ps("[5,?]")));
  EXPECT_FALSE(dynamic->fold_constants(outputs, {dynamic->input_source_node(0)->output_port(0)}));
}

}  // namespace
}  // namespace inferium::ops
