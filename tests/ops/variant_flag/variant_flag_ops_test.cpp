/*
 * Runs the same typed tests over two op classes that differ in the flag their input-taking
 * constructors store. Each type parameter pairs an op class with the flag expected of it. The
 * tests cover construction from one or two inputs, copying onto a different number of inputs, and
 * the element types that validation lets through.
 */
#include <gtest/gtest.h>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/variant_flag/variant_flag_one_op.hpp"
#include "inferium/ops/variant_flag/variant_flag_zero_op.hpp"

namespace inferium::ops {
namespace {

graph::output_port input_of(core::element_type type) {
  return graph::make_graph_input_node(type, core::partial_shape_from_lengths({2, 3}))->output_port(0);
}

template <typename Op>
class VariantFlagOps : public ::testing::Test {};

// A type parameter for the suite: the tests read the class under test from op and the expected
// value from flag.
struct one_case {
  using op = variant_flag_one_op;
  static constexpr std::int32_t flag = 1;
};
struct zero_case {
  using op = variant_flag_zero_op;
  static constexpr std::int32_t flag = 0;
};
using cases = ::testing::Types<one_case, zero_case>;
TYPED_TEST_SUITE(VariantFlagOps, cases);

TYPED_TEST(VariantFlagOps, ConstructorsStoreTheClassFlag) {
  using op = typename TypeParam::op;
  // Default construction leaves the flag at 0 for both classes; the class's own flag is stored
  // only when inputs are given.
  EXPECT_EQ(op().variant_flag(), 0);
  auto one = std::make_shared<op>(input_of(core::element_type_f32));
  // The element types of the two inputs are merged: dynamic gives way to f16, which becomes the
  // output type.
  auto two = std::make_shared<op>(input_of(core::element_type_dynamic), input_of(core::element_type_f16));
  EXPECT_EQ(one->variant_flag(), TypeParam::flag);
  EXPECT_EQ(two->variant_flag(), TypeParam::flag);
  EXPECT_EQ(one->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(two->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(two->output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
  EXPECT_TRUE(op::type_info().is_castable(variant_flag_op_base::type_info()));
  // Both classes cast to the shared base, but one is not castable to the other although they
  // differ only in the flag here.
  EXPECT_FALSE(variant_flag_one_op::type_info().is_castable(variant_flag_zero_op::type_info()));
}

TYPED_TEST(VariantFlagOps, CopyTakesOneOrTwoInputs) {
  using op = typename TypeParam::op;
  auto node = std::make_shared<op>(input_of(core::element_type_u8), input_of(core::element_type_u8));
  // The number of inputs may change in a copy: a node with two inputs is copied onto one and keeps
  // its class and flag.
  graph::node_ptr copy = node->clone_on_inputs({input_of(core::element_type_bf16)});
  ASSERT_NE(std::dynamic_pointer_cast<op>(copy), nullptr);
  EXPECT_EQ(copy->input_count(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<op>(copy)->variant_flag(), TypeParam::flag);
  EXPECT_EQ(copy->self(), copy);
  EXPECT_EQ(node->clone_on_inputs({input_of(core::element_type_f64), input_of(core::element_type_f64)})
                ->input_count(),
            2u);
  const graph::output_port p = input_of(core::element_type_f32);
  // Three inputs and none lie just outside the accepted one or two, and both fail a check before
  // any copy is returned.
  EXPECT_THROW(node->clone_on_inputs({p, p, p}), core::check_failure_error);
  EXPECT_THROW(node->clone_on_inputs({}), core::check_failure_error);
}

TYPED_TEST(VariantFlagOps, ValidationMergesAndRestrictsElementTypes) {
  using op = typename TypeParam::op;
  EXPECT_THROW(op(input_of(core::element_type_i32)), graph::node_check_error);
  EXPECT_THROW(op(input_of(core::element_type_boolean)), graph::node_check_error);
  // Each type would pass alone, but f32 and f16 are both fixed and differ, so they cannot merge.
  EXPECT_THROW(op(input_of(core::element_type_f32), input_of(core::element_type_f16)),
               graph::node_check_error);
  // A dynamic type passes because it may still turn out to be a floating-point type.
  EXPECT_NO_THROW(op(input_of(core::element_type_dynamic)));
  EXPECT_NO_THROW(op(input_of(core::element_type_f8e4m3)));
}

}  // namespace
}  // namespace inferium::ops
