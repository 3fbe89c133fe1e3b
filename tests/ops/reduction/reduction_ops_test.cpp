/*
 * Checks the maximum, minimum and logical-or reductions, from shape inference through evaluation
 * on the host. Nodes are built with constant axes and evaluated with an axes tensor, and it is
 * this tensor that decides what evaluation reduces. Special attention goes to results that come
 * from the starting value of a reduction: empty axes, inputs made up of NaN, and infinities.
 * Unsuitable arguments fail in different ways, by a throw or by an unsuccessful evaluation,
 * depending on the case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/reduction/reduce_logical_or_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/reduce_min_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Gives the axes as a constant, so the constructor can infer the shape and check the range of the
// axes.
graph::output_port axes_constant(const std::vector<std::int64_t>& axes) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{axes.size()}, axes)
      ->output_port(0);
}

// The axes as evaluation input. Some cases below deliberately pass a list that differs from the
// node's constant.
core::tensor_handle axes_tensor(const std::vector<std::int64_t>& axes) {
  return tensor_of(core::element_type_i64, {axes.size()}, axes);
}

TEST(ReductionOpsTest, ShapesWithAndWithoutKeptAxes) {
  // For rank 3, -1 means axis 2, so axes 1 and 2 are reduced and stay with length 1.
  auto kept =
      make_reduce_max_op(input_of(core::element_type_f32, ps("[2,3,4]")), axes_constant({1, -1}), true);
  EXPECT_EQ(core::partial_shape_to_text(kept->output_partial_shape(0)), "[2,1,1]");
  auto dropped =
      make_reduce_min_op(input_of(core::element_type_f32, ps("[2,3,4]")), axes_constant({-1}), false);
  EXPECT_EQ(core::partial_shape_to_text(dropped->output_partial_shape(0)), "[2,3]");
  // The axes are a plain input of unknown value, so either dimension might become 1; only the rank
  // is certain.
  auto open = make_reduce_max_op(input_of(core::element_type_f32, ps("[2,3]")),
                                 input_of(core::element_type_i64, ps("[1]")), true);
  EXPECT_EQ(core::partial_shape_to_text(open->output_partial_shape(0)), "[?,?]");
  // Rank 2 allows axes 0 and 1, so 2 is the first one refused.
  EXPECT_THROW(make_reduce_max_op(input_of(core::element_type_f32, ps("[2,3]")), axes_constant({2}), false),
               core::general_error);
  EXPECT_THROW(
      make_reduce_logical_or_op(input_of(core::element_type_f32, ps("[2]")), axes_constant({0}), false),
      core::general_error);
}

TEST(ReductionOpsTest, MaximumAndMinimumTable) {
  auto node_max =
      make_reduce_max_op(input_of(core::element_type_i32, ps("[2,2]")), axes_constant({1}), false);
  auto node_min = make_reduce_min_op(input_of(core::element_type_i32, ps("[2,2]")), axes_constant({1}), true);
  // Rows {1, 5} and {7, 2}. The minimum node keeps its reduced axis, so its result has shape [2,1]
  // although it holds the same number of elements as the maximum's.
  const core::tensor_handle data = tensor_of<std::int32_t>(core::element_type_i32, {2, 2}, {1, 5, 7, 2});
  const core::tensor_handle max = evaluate(*node_max, core::element_type_i32, {data, axes_tensor({1})});
  EXPECT_EQ(values_of<std::int32_t>(max), (std::vector<std::int32_t>{5, 7}));
  const core::tensor_handle min = evaluate(*node_min, core::element_type_i32, {data, axes_tensor({1})});
  EXPECT_EQ(core::tensor_handle_shape(min), (core::static_shape{2, 1}));
  EXPECT_EQ(values_of<std::int32_t>(min), (std::vector<std::int32_t>{1, 2}));

  auto fmax = make_reduce_max_op(input_of(core::element_type_f32, ps("[3]")), axes_constant({0}), false);
  auto fmin = make_reduce_min_op(input_of(core::element_type_f32, ps("[3]")), axes_constant({0}), false);
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // One input of three floats with the results expected from both reductions.
  struct row {
    std::vector<float> data;
    float max, min;
  };
  // NaN never wins a comparison and so is skipped. When nothing beats the starting value, that
  // value is the result: the lowest finite float for the maximum and positive infinity for the
  // minimum. This is why three negative infinities have a maximum of lowest() and not negative
  // infinity.
  const row rows[] = {
      {{nan, 3, nan}, 3, 3},
      {{nan, nan, nan}, std::numeric_limits<float>::lowest(), inf},
      {{-inf, -inf, -inf}, std::numeric_limits<float>::lowest(), -inf},
      {{inf, inf, inf}, inf, inf},
  };
  // The same two nodes serve every row, since the data arrives only at evaluation.
  for (const row& r : rows) {
    const core::tensor_handle t = tensor_of(core::element_type_f32, {3}, r.data);
    EXPECT_EQ(values_of<float>(evaluate(*fmax, core::element_type_f32, {t, axes_tensor({0})}))[0], r.max);
    EXPECT_EQ(values_of<float>(evaluate(*fmin, core::element_type_f32, {t, axes_tensor({0})}))[0], r.min);
  }
}

TEST(ReductionOpsTest, EmptyAxesSetsAndHalfPrecision) {
  // Two groups without elements return the starting value of the reduction: 0, the smallest u8,
  // for the maximum, and 255, the largest, for the minimum.
  auto empty_axis =
      make_reduce_max_op(input_of(core::element_type_u8, ps("[2,0]")), axes_constant({1}), false);
  const core::tensor_handle zero =
      evaluate(*empty_axis, core::element_type_u8,
               {tensor_of<std::uint8_t>(core::element_type_u8, {2, 0}, {}), axes_tensor({1})});
  EXPECT_EQ(values_of<std::uint8_t>(zero), (std::vector<std::uint8_t>{0, 0}));
  auto empty_min =
      make_reduce_min_op(input_of(core::element_type_u8, ps("[2,0]")), axes_constant({1}), false);
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(*empty_min, core::element_type_u8,
                         {tensor_of<std::uint8_t>(core::element_type_u8, {2, 0}, {}), axes_tensor({1})})),
            (std::vector<std::uint8_t>{255, 255}));
  // Axes form a set; an empty axes list copies the data.
  auto twice =
      make_reduce_max_op(input_of(core::element_type_i64, ps("[2,2]")), axes_constant({1, -1}), false);
  // Rows {4, -1} and {0, 9}. Axes 1 and -1 name the same axis, so the result is one maximum per
  // row.
  const core::tensor_handle d = tensor_of<std::int64_t>(core::element_type_i64, {2, 2}, {4, -1, 0, 9});
  EXPECT_EQ(values_of<std::int64_t>(evaluate(*twice, core::element_type_i64, {d, axes_tensor({1, -1})})),
            (std::vector<std::int64_t>{4, 9}));
  // The node was built for axis 1, but the empty axes tensor takes precedence at evaluation and
  // the data comes back unchanged.
  EXPECT_EQ(values_of<std::int64_t>(evaluate(*twice, core::element_type_i64, {d, axes_tensor({})})),
            (std::vector<std::int64_t>{4, -1, 0, 9}));
  auto half = make_reduce_max_op(input_of(core::element_type_f16, ps("[2]")), axes_constant({0}), false);
  EXPECT_TRUE(half->has_evaluate());
  // Half-precision values are stored as raw 16-bit patterns. The pattern of -2 has the sign bit
  // set and is larger than that of 1.5 as an unsigned number, so the kernel must compare by value
  // and not by bits to return 1.5.
  const core::tensor_handle h =
      evaluate(*half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {2},
                                         {core::f32_to_f16(1.5f), core::f32_to_f16(-2.0f)}),
                axes_tensor({0})});
  EXPECT_EQ(core::f16_to_f32(values_of<std::uint16_t>(h)[0]), 1.5f);
  // An axis outside the rank given at evaluation is rejected; axis 0 of a scalar is not outside.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i64, {}, core::make_default_allocator())};
  EXPECT_THROW(twice->evaluate_on_host(
                   outputs, {tensor_of<std::int64_t>(core::element_type_i64, {}, {1}), axes_tensor({1})}),
               graph::node_check_error);
}

TEST(ReductionOpsTest, LogicalOr) {
  auto node = make_reduce_logical_or_op(input_of(core::element_type_boolean, ps("[2,2]")),
                                        axes_constant({0, 1}), false);
  // The byte 3 is not a normal boolean but counts as true, and the output is written as 1 and not
  // as the original byte.
  const core::tensor_handle out = evaluate(
      *node, core::element_type_boolean,
      {tensor_of<std::uint8_t>(core::element_type_boolean, {2, 2}, {0, 0, 0, 3}), axes_tensor({0, 1})});
  EXPECT_EQ(values_of<std::uint8_t>(out), (std::vector<std::uint8_t>{1}));
  // With no elements the result is false, the identity of logical or.
  auto empty =
      make_reduce_logical_or_op(input_of(core::element_type_boolean, ps("[0]")), axes_constant({0}), false);
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(*empty, core::element_type_boolean,
                         {tensor_of<std::uint8_t>(core::element_type_boolean, {0}, {}), axes_tensor({0})})),
            (std::vector<std::uint8_t>{0}));
  bool ok = true;
  // Float data is declined at evaluation by reporting failure, although the node itself was built
  // for booleans.
  evaluate(*node, core::element_type_boolean,
           {tensor_of<float>(core::element_type_f32, {2, 2}, {0, 0, 0, 1}), axes_tensor({0})}, &ok);
  EXPECT_FALSE(ok);
  // Empty input and output lists break the call's precondition and throw, in contrast to the
  // unsupported type above, which only reports failure.
  graph::tensor_list none;
  EXPECT_THROW(node->evaluate_on_host(none, {}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
