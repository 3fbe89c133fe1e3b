#include "inferium/ops/activation/squared_difference_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using core::broadcast_kind;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(SquaredDifferenceTest, EveryBroadcastKind) {
  const auto f32 = core::element_type_f32;
  // Right-aligned: [3] against [1].
  squared_difference_op numpy(input_of(f32, ps("[3]")), input_of(f32, ps("[1]")));
  EXPECT_EQ(values_of<float>(evaluate(
                numpy, f32, {tensor_of<float>(f32, {3}, {1, 2, 3}), tensor_of<float>(f32, {1}, {3})})),
            (std::vector<float>{4, 1, 0}));

  // Axis-aligned: b [3] placed at axis 1 of a [2, 3] (spread along axis 0).
  squared_difference_op axis(input_of(f32, ps("[2,3]")), input_of(f32, ps("[3]")),
                             core::broadcast_spec{broadcast_kind::axis_aligned, 1});
  const std::vector<float> a{1, 2, 3, 4, 5, 6};
  const std::vector<float> b{0.5f, -1, 10};
  const std::vector<float> y =
      values_of<float>(evaluate(axis, f32, {tensor_of(f32, {2, 3}, a), tensor_of(f32, {3}, b)}));
  for (std::size_t i = 0; i < 6; ++i) {
    const long double d = static_cast<long double>(a[i]) - b[i % 3];
    EXPECT_EQ(y[i], static_cast<float>(d * d)) << i;
  }

  // No broadcasting: equal shapes only, refused before any element is read otherwise.
  squared_difference_op none(input_of(f32, ps("[2]")), input_of(f32, ps("[2]")),
                             core::broadcast_spec{broadcast_kind::none, 0});
  EXPECT_EQ(values_of<float>(evaluate(
                none, f32, {tensor_of<float>(f32, {2}, {1.5f, -2}), tensor_of<float>(f32, {2}, {0.5f, 2})})),
            (std::vector<float>{1, 16}));
  EXPECT_THROW(
      evaluate(none, f32, {tensor_of<float>(f32, {4}, {1, 2, 3, 4}), tensor_of<float>(f32, {2}, {1, 2})}),
      core::general_error);
  EXPECT_THROW(squared_difference_op(input_of(f32, ps("[4]")), input_of(f32, ps("[2]")),
                                     core::broadcast_spec{broadcast_kind::none, 0}),
               core::general_error);

  // An unknown kind reports failure instead of leaving the output unwritten behind a success.
  squared_difference_op unknown;
  unknown.set_broadcast_spec({static_cast<broadcast_kind>(7), 0});
  bool ok = true;
  evaluate(unknown, f32, {tensor_of<float>(f32, {1}, {1}), tensor_of<float>(f32, {1}, {2})}, &ok);
  EXPECT_FALSE(ok);
}

TEST(SquaredDifferenceTest, SpecialValuesAndTypes) {
  const auto f32 = core::element_type_f32;
  const float inf = std::numeric_limits<float>::infinity();
  squared_difference_op node(input_of(f32, ps("[3]")), input_of(f32, ps("[3]")));
  const std::vector<float> y = values_of<float>(evaluate(
      node, f32,
      {tensor_of<float>(f32, {3}, {inf, 1e20f, -3}), tensor_of<float>(f32, {3}, {inf, -1e20f, -3})}));
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], inf);
  EXPECT_EQ(y[2], 0.0f);
  EXPECT_TRUE(node.has_evaluate());

  // Only 32-bit floats evaluate; nothing is promoted.
  for (const core::element_type t : {core::element_type_i32, core::element_type_f16, core::element_type_f64,
                                     core::element_type_bf16, core::element_type_u8}) {
    squared_difference_op other(input_of(t, ps("[1]")), input_of(t, ps("[1]")));
    EXPECT_FALSE(other.has_evaluate()) << t;
    bool ok = true;
    evaluate(other, t, {integer_tensor(t, {1}, {1}), integer_tensor(t, {1}, {1})}, &ok);
    EXPECT_FALSE(ok) << t;
  }
  graph::tensor_list none;
  EXPECT_THROW(
      node.evaluate_on_host(none, {tensor_of<float>(f32, {1}, {1}), tensor_of<float>(f32, {1}, {1})}),
      core::general_error);
}

TEST(SquaredDifferenceTest, ValueBoundsAreNotTakenFromTheCorners) {
  squared_difference_op node(input_of(core::element_type_f32, ps("[1]")),
                             input_of(core::element_type_f32, ps("[1]")));
  graph::tensor_list out{tensor_of<float>(core::element_type_f32, {1}, {0})};
  EXPECT_FALSE(node.compute_lower_values(out));
  EXPECT_FALSE(node.compute_upper_values(out));
}

TEST(SquaredDifferenceTest, CopiesKeepTheSpecification) {
  squared_difference_op node(input_of(core::element_type_f32, ps("[2,3]")),
                             input_of(core::element_type_f32, ps("[3]")),
                             core::broadcast_spec{broadcast_kind::axis_aligned, 1});
  const graph::node_ptr copy = node.clone_on_inputs(
      {input_of(core::element_type_f32, ps("[2,3]")), input_of(core::element_type_f32, ps("[3]"))});
  const auto* typed = dynamic_cast<const squared_difference_op*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->get_broadcast_spec().kind, broadcast_kind::axis_aligned);
  EXPECT_EQ(typed->get_broadcast_spec().axis, 1);
  EXPECT_EQ(std::string(squared_difference_op::type_info().name), "squared_difference");
  squared_difference_op defaults;
  EXPECT_EQ(defaults.get_broadcast_spec().kind, broadcast_kind::right_aligned);
}

}  // namespace
}  // namespace inferium::ops
