/*
 * Checks the construction rules of two unary nodes: one limits the element type, the other the
 * rank. Both are built through factory functions that throw on bad input, and both must keep their
 * concrete class when cloned onto new inputs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/rank_limited_unary_op.hpp"
#include "inferium/ops/activation/real_input_unary_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port port(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

TEST(RealInputUnaryOpTest, RealTypesPassOthersFail) {
  auto n = make_real_input_unary_op(port("[2,?]", core::element_type_f16));
  EXPECT_EQ(n->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(n->output_partial_shape(0), core::partial_shape_from_text("[2,?]"));
  // A type that is still unknown is accepted, unlike i32 below.
  EXPECT_NO_THROW(make_real_input_unary_op(port("[2]", core::element_type_dynamic)));
  EXPECT_THROW(make_real_input_unary_op(port("[2]", core::element_type_i32)), core::general_error);
  EXPECT_NE(std::dynamic_pointer_cast<real_input_unary_op>(n->clone_on_inputs({port("[3]")})), nullptr);
  EXPECT_THROW(n->clone_on_inputs({}), core::general_error);
}

TEST(RankLimitedUnaryOpTest, RanksTwoToFour) {
  for (const char* ok : {"[2,3]", "[1,2,3]", "[1,2,3,4]", "..."}) {
    // The i32 input shows that this node does not share the real-type rule; "..." passes because
    // its rank is unknown.
    EXPECT_NO_THROW(make_rank_limited_unary_op(port(ok, core::element_type_i32), 2.0f)) << ok;
  }
  // Ranks 1, 5 and 0: just outside the range on both sides, and a scalar.
  for (const char* bad : {"[5]", "[1,1,1,1,1]", "[]"}) {
    EXPECT_THROW(make_rank_limited_unary_op(port(bad), 2.0f), core::general_error) << bad;
  }
  auto n = make_rank_limited_unary_op(port("[2,3]"), 2.5f);
  recording_attribute_visitor v;
  EXPECT_TRUE(n->visit_attributes(v));
  // The value is visited under the name "bias" but read through scale_value(). 2.5 is exact in
  // float, so widening it to double allows an exact comparison.
  EXPECT_EQ(v.doubles["bias"], 2.5);
  auto copy = std::dynamic_pointer_cast<rank_limited_unary_op>(n->clone_on_inputs({port("[4,4,4]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->scale_value(), 2.5f);
  EXPECT_THROW(n->clone_on_inputs({port("[4,4]"), port("[4,4]")}), core::general_error);
  EXPECT_EQ(rank_limited_unary_op().scale_value(), 1.0f);
}

}  // namespace
}  // namespace inferium::ops
