/*
 * Exercises the select node, which takes each output element from the then or the else input
 * according to a condition, under its three broadcast kinds. The first test calls
 * select_shape_infer directly on shapes, the next two run evaluation on small tensors, and the
 * last builds nodes through make_select_op to check type merging, copying and bounds. The
 * broadcast spec held by the node governs both shape inference and evaluation, so it is set before
 * either is used.
 */
#include "inferium/ops/selection/select_op.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using core::broadcast_kind;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(SelectOpTest, ShapeRuleByKind) {
  struct row {
    broadcast_kind kind;
    std::int64_t axis;
    const char *condition, *then_shape, *else_shape, *expected;  // nullptr: rejected
  };
  // Right-aligned shapes stretch lengths of 1 in all three inputs, and 0 wins over 1: "[0,1]" with
  // "[1,3]" gives "[0,3]". Kind none demands equal shapes. With axis_aligned, the condition and
  // the else shape are laid onto the then shape from the given axis: at axis 1, "[3]" and "[3,1]"
  // meet the 3 of "[2,3,4]". Axis -1 lines them up with the end, as "[4]" and "[3,4]" show. An
  // else shape of higher rank than the then shape does not fit.
  const row rows[] = {
      {broadcast_kind::right_aligned, 0, "[2,1]", "[1,3]", "[]", "[2,3]"},
      {broadcast_kind::right_aligned, 0, "[0,1]", "[1,3]", "[1]", "[0,3]"},
      {broadcast_kind::right_aligned, 0, "[2]", "[3]", "[]", nullptr},
      {broadcast_kind::none, 0, "[2,3]", "[2,3]", "[2,3]", "[2,3]"},
      {broadcast_kind::none, 0, "[2,3]", "[2,3]", "[3,2]", nullptr},
      {broadcast_kind::axis_aligned, 1, "[3]", "[2,3,4]", "[3,1]", "[2,3,4]"},
      {broadcast_kind::axis_aligned, -1, "[4]", "[2,3,4]", "[3,4]", "[2,3,4]"},
      {broadcast_kind::axis_aligned, 0, "[2]", "[2,3]", "[2,3,4]", nullptr},
  };
  // The node has no inputs; inference uses its broadcast spec and the shapes passed in. One node
  // therefore serves all rows, provided the spec is set again for each.
  select_op node;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.condition) + " " + r.then_shape + " " + r.else_shape);
    node.set_broadcast_spec({r.kind, r.axis});
    const std::vector<core::partial_shape> shapes{ps(r.condition), ps(r.then_shape), ps(r.else_shape)};
    if (r.expected == nullptr) {
      EXPECT_THROW(select_shape_infer(node, shapes), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(select_shape_infer(node, shapes)[0]), r.expected);
    }
  }
  // The cast makes a kind outside the ones used above, and inference throws for it.
  node.set_broadcast_spec({static_cast<broadcast_kind>(4), 0});
  EXPECT_THROW(select_shape_infer(node, {ps("[1]"), ps("[1]"), ps("[1]")}), core::general_error);
  EXPECT_THROW(select_shape_infer(node, {ps("[1]"), ps("[1]")}), core::general_error);
}

TEST(SelectOpTest, ChoosesPerElementForEveryKindAndWidth) {
  select_op numpy;
  // Condition [2, 1] of 0 and 7, then [1, 3], else a scalar.
  const core::tensor_handle picked =
      testing::evaluate(numpy, core::element_type_i64,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {2, 1}, {0, 7}),
                         tensor_of<std::int64_t>(core::element_type_i64, {1, 3}, {1, 2, 3}),
                         tensor_of<std::int64_t>(core::element_type_i64, {}, {-9})});
  EXPECT_EQ(core::tensor_handle_shape(picked), (core::static_shape{2, 3}));
  // Condition row 0 holds 0 and takes the scalar -9 three times; row 1 holds 7 and takes 1, 2, 3.
  // Any nonzero byte counts as true.
  EXPECT_EQ(values_of<std::int64_t>(picked), (std::vector<std::int64_t>{-9, -9, -9, 1, 2, 3}));

  select_op none;
  // Kind none walks three inputs of equal shape, again with 7 as a true value: 0 takes 20, 1 takes
  // 11 and 7 takes 12.
  none.set_broadcast_spec({broadcast_kind::none, 0});
  EXPECT_EQ(
      values_of<std::uint8_t>(evaluate(none, core::element_type_u8,
                                       {tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {0, 1, 7}),
                                        tensor_of<std::uint8_t>(core::element_type_u8, {3}, {10, 11, 12}),
                                        tensor_of<std::uint8_t>(core::element_type_u8, {3}, {20, 21, 22})})),
      (std::vector<std::uint8_t>{20, 11, 12}));

  select_op axis;
  axis.set_broadcast_spec({broadcast_kind::axis_aligned, 1});
  std::vector<std::int16_t> then_values(24);
  // Each then value equals its flat position, so a wrong stride shows up as a wrong number.
  for (int i = 0; i < 24; ++i) then_values[i] = static_cast<std::int16_t>(i);
  // Else [3, 1] aligns as [1, 3, 1]; condition [3] at axis 1 as [1, 3, 1].
  const std::vector<std::int16_t> got = testing::values_of<std::int16_t>(
      testing::evaluate(axis, core::element_type_i16,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {1, 0, 1}),
                         testing::tensor_of(core::element_type_i16, {2, 3, 4}, then_values),
                         testing::tensor_of<std::int16_t>(core::element_type_i16, {3, 1}, {-1, -2, -3})}));
  for (int i = 0; i < 24; ++i) {
    // Recovers the middle index of shape [2,3,4] from the flat one: 17 / 4 = 4 and 4 % 3 = 1. The
    // condition is 0 there, so the else value -2 is expected; position 13 gives 3 % 3 = 0 and
    // keeps 13.
    const int j = i / 4 % 3;
    EXPECT_EQ(got[i], j == 1 ? -2 : i) << i;
  }
  select_op last;
  last.set_broadcast_spec({broadcast_kind::axis_aligned, -1});
  const std::vector<float> f = testing::values_of<float>(
      testing::evaluate(last, core::element_type_f32,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0}),
                         testing::tensor_of<float>(core::element_type_f32, {2, 2}, {1, 2, 3, 4}),
                         testing::tensor_of<float>(core::element_type_f32, {}, {0.5f})}));
  // The condition runs along the last axis, so column 0 keeps 1 and 3 and column 1 takes the
  // scalar 0.5 in both rows.
  EXPECT_EQ(f, (std::vector<float>{1, 0.5f, 3, 0.5f}));
  const std::vector<double> d = testing::values_of<double>(
      testing::evaluate(numpy, core::element_type_f64,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {}, {1}),
                         testing::tensor_of<double>(core::element_type_f64, {2}, {1.25, -0.0}),
                         testing::tensor_of<double>(core::element_type_f64, {2}, {9, 9})}));
  EXPECT_EQ(d, (std::vector<double>{1.25, -0.0}));
  // Since -0.0 equals 0.0, the comparison above cannot see a lost sign; the sign bit has to be
  // checked separately.
  EXPECT_TRUE(std::signbit(d[1]));
}

TEST(SelectOpTest, HalfPrecisionEmptyBroadcastAndRefusals) {
  select_op node;
  bool ok = false;
  const core::tensor_handle halves =
      testing::evaluate(node, core::element_type_f16,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0}),
                         tensor_of<std::uint16_t>(core::element_type_f16, {2}, {0x3c00, 0x4000}),
                         tensor_of<std::uint16_t>(core::element_type_f16, {2}, {0xbc00, 0xc000})},
                        &ok);
  EXPECT_TRUE(ok);
  // Elements are compared as bit patterns: the first comes from the then input, the second from
  // the else input, both unchanged.
  EXPECT_EQ(values_of<std::uint16_t>(halves), (std::vector<std::uint16_t>{0x3c00, 0xc000}));

  // Then [1] against a condition [0] under the axis kind: the output is empty, the walk over the
  // then shape must not write its one element.
  select_op axis;
  axis.set_broadcast_spec({broadcast_kind::axis_aligned, -1});
  const core::tensor_handle empty =
      testing::evaluate(axis, core::element_type_i32,
                        {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {0}, {}),
                         testing::tensor_of<std::int32_t>(core::element_type_i32, {1}, {5}),
                         testing::tensor_of<std::int32_t>(core::element_type_i32, {1}, {6})},
                        &ok);
  // An empty output counts as success, not as a refusal.
  EXPECT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_element_count(empty), 0u);

  select_op unknown;
  // Evaluation answers an unknown kind with false, whereas shape inference throws for one.
  unknown.set_broadcast_spec({static_cast<broadcast_kind>(9), 0});
  evaluate(unknown, core::element_type_i32,
           {tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {1}),
            tensor_of<std::int32_t>(core::element_type_i32, {1}, {5}),
            tensor_of<std::int32_t>(core::element_type_i32, {1}, {6})},
           &ok);
  EXPECT_FALSE(ok);
  graph::tensor_list two{testing::tensor_of<std::int32_t>(core::element_type_i32, {1}, {0}),
                         testing::tensor_of<std::int32_t>(core::element_type_i32, {1}, {0})};
  // Two outputs with no inputs at all lead to an exception, not to a false result.
  EXPECT_THROW(node.evaluate_on_host(two, {}), core::general_error);
}

TEST(SelectOpTest, InferenceCopiesAndBounds) {
  const auto op = ops::make_select_op(testing::input_of(core::element_type_dynamic, ps("[2,1]")),
                                      input_of(core::element_type_f16, ps("[3]")),
                                      input_of(core::element_type_dynamic, ps("[]")));
  // The dynamic else type gives way to the f16 of the then input, and a condition of dynamic type
  // is accepted as well.
  EXPECT_EQ(op->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(core::partial_shape_to_text(op->output_partial_shape(0)), "[2,3]");
  EXPECT_TRUE(op->has_evaluate());
  // The branches agree here; it is the f32 condition that is refused.
  EXPECT_THROW(
      make_select_op(input_of(core::element_type_f32, ps("[2]")), input_of(core::element_type_f32, ps("[2]")),
                     input_of(core::element_type_f32, ps("[2]"))),
      core::general_error);
  // Two different known branch types do not merge.
  EXPECT_THROW(make_select_op(input_of(core::element_type_boolean, ps("[2]")),
                              input_of(core::element_type_f32, ps("[2]")),
                              input_of(core::element_type_i32, ps("[2]"))),
               core::general_error);

  const auto axis = make_select_op(
      input_of(core::element_type_boolean, ps("[3]")), input_of(core::element_type_i32, ps("[2,3]")),
      input_of(core::element_type_i32, ps("[3]")), {broadcast_kind::axis_aligned, 1});
  // The cast gives null if the copy is of another type, which the assertion after it catches
  // before the pointer is used.
  const auto copy = std::dynamic_pointer_cast<ops::select_op>(axis->clone_on_inputs(
      {input_of(core::element_type_boolean, ps("[3]")), input_of(core::element_type_i64, ps("[4,3]")),
       input_of(core::element_type_i64, ps("[3]"))}));
  ASSERT_NE(copy, nullptr);
  // The spec comes from the copied node, while the element type and the length 4 come from the new
  // inputs.
  EXPECT_EQ(copy->get_broadcast_spec(), (core::broadcast_spec{broadcast_kind::axis_aligned, 1}));
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[4,3]");
  EXPECT_THROW(axis->clone_on_inputs({input_of(core::element_type_boolean, ps("[3]"))}), core::general_error);

  // The condition's value is not known exactly: no bounds.
  graph::tensor_list out{tensor_of<std::int32_t>(core::element_type_i32, {1}, {0})};
  // The output tensor is already allocated with a matching type, and both calls still decline by
  // returning false.
  EXPECT_FALSE(axis->compute_lower_values(out));
  EXPECT_FALSE(axis->compute_upper_values(out));
}

}  // namespace
}  // namespace inferium::ops
