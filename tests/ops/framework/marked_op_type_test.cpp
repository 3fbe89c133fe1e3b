#include "inferium/ops/framework/marked_op_type.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The conversion is the marked class (a class derived from it would be too); the conversion to a
// sample's type, another class of the same family, is not.
TEST(MarkedOpType, OnlyTheConversionClassIsMarked) {
  const core::partial_shape shape = core::partial_shape_from_lengths({2});
  const graph::output_port data = input_of(core::element_type_f32, shape);
  EXPECT_TRUE(is_marked_op_type(element_type_conversion_op(data, core::element_type_f16)));
  EXPECT_FALSE(
      is_marked_op_type(element_type_conversion_like_op(data, input_of(core::element_type_i8, shape))));
  EXPECT_FALSE(is_marked_op_type(element_wise_add_op(data, data)));
  EXPECT_FALSE(is_marked_op_type(
      graph::constant_node(core::element_type_f32, core::static_shape{}, std::vector<float>{1.0f})));
  EXPECT_EQ(&marked_op_type_record(), &element_type_conversion_op::type_info());
}

}  // namespace
}  // namespace inferium::ops
