/*
 * Checks the shape rule of an inverse transform that turns paired half-spectrum data into real
 * data, and then its copies and its lookup by name. The output loses the pair axis, and the last
 * listed axis grows from n to 2 * (n - 1) unless a size is given for it. Inputs of known shape but
 * unknown value show which lengths can still be told.
 */
#include "inferium/ops/spectral/inverse_real_dft_op.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The value behind this port stays unknown; ints below is for values the shape rule should read.
graph::output_port port(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

graph::output_port ints(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(InverseRealDftOpTest, ShapeRule) {
  // Axis 0 has length 4, so it becomes 2 * (4 - 1) = 6, and the pair axis is dropped.
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,2]"), ints({0}))->output_partial_shape(0), ps("[6,5]"));
  // Negative axes count over the two axes before the pair, so -2 is axis 0 again.
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,2]"), ints({-2}))->output_partial_shape(0), ps("[6,5]"));
  // Size -1 asks for the default length, 2 * (5 - 1) = 8.
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,2]"), ints({1}), ints({-1}))->output_partial_shape(0),
            ps("[4,8]"));
  // A given size is the real output length itself and is not doubled.
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,2]"), ints({1}), ints({7}))->output_partial_shape(0),
            ps("[4,7]"));
  // Just the last listed axis is doubled: axis 0 takes size 3, and axis 2 becomes 2 * (6 - 1) =
  // 10.
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,6,2]"), ints({0, 2}), ints({3, -1}))->output_partial_shape(0),
            ps("[3,5,10]"));
  // With unknown axes any length may change, but the rank still drops by one.
  EXPECT_EQ(
      make_inverse_real_dft_op(port("[4,5,2]"), port("[1]", core::element_type_i64))->output_partial_shape(0),
      ps("[?,?]"));
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,5,2]"), ints({1}), port("[1]", core::element_type_i64))
                ->output_partial_shape(0),
            ps("[4,?]"));
  EXPECT_EQ(make_inverse_real_dft_op(port("..."), ints({1}))->output_partial_shape(0), ps("..."));
  EXPECT_EQ(make_inverse_real_dft_op(port("[4,?,2]"), ints({1}))->output_partial_shape(0), ps("[4,?]"));
  EXPECT_EQ(
      make_inverse_real_dft_op(port("[4,5,2]", core::element_type_f16), ints({0}))->output_element_type(0),
      core::element_type_f16);
  EXPECT_THROW(make_inverse_real_dft_op(port("[4,5,3]"), ints({0})), core::general_error);
  // Axis 2 is the pair axis, which cannot be transformed.
  EXPECT_THROW(make_inverse_real_dft_op(port("[4,5,2]"), ints({2})), core::general_error);
  EXPECT_THROW(make_inverse_real_dft_op(port("[4,5,2]"), ints({0, 0})), core::general_error);
  EXPECT_THROW(make_inverse_real_dft_op(port("[4,5,2]"), ints({1}), ints({-5})), core::general_error);
  EXPECT_THROW(make_inverse_real_dft_op(port("[4,5,2]", core::element_type_i32), ints({1})),
               core::general_error);
}

TEST(InverseRealDftOpTest, CopiesAndFactory) {
  auto two = make_inverse_real_dft_op(port("[4,5,2]"), ints({0}));
  // The length follows the new data: 2 * (3 - 1) = 4.
  auto copy = two->clone_on_inputs({port("[3,5,2]"), ints({0})});
  ASSERT_NE(std::dynamic_pointer_cast<inverse_real_dft_op>(copy), nullptr);
  EXPECT_EQ(copy->output_partial_shape(0), ps("[4,5]"));
  EXPECT_THROW(two->clone_on_inputs({port("[3,5,2]"), ints({0}), ints({4})}), core::general_error);
  auto three = make_inverse_real_dft_op(port("[4,5,2]"), ints({1}), ints({7}));
  EXPECT_EQ(three->clone_on_inputs({port("[4,5,2]"), ints({1}), ints({9})})->output_partial_shape(0),
            ps("[4,9]"));
  // The operation is found by name from set 9 on this side of the boundary; set 8 yields a null
  // pointer, not an error.
  EXPECT_NE(dynamic_cast<inverse_real_dft_op*>(op_set_by_number(9).create_ignoring_case("irdft").get()),
            nullptr);
  EXPECT_EQ(op_set_by_number(8).create_ignoring_case("irdft"), nullptr);
}

}  // namespace
}  // namespace inferium::ops
