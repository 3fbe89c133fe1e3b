/*
 * Runs sign, sine and rounded hyperbolic sine nodes on host tensors and compares the results with
 * hand-worked values. Nodes are built on inputs of unknown rank, so the shape comes only from the
 * tensor that run passes in. The cases concentrate on signed zero, NaN, integer limits and the
 * different ways the operations turn a real result into an integer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/ops/math/rounded_function_op.hpp"
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/ops/math/sine_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The output starts as a tensor of shape {0}, so the shape check passes only if evaluation gives
// it the input's shape.
template <typename T, typename Node>
std::vector<T> run(const Node& node, core::element_type type, const core::static_shape& shape,
                   const std::vector<T>& data) {
  graph::tensor_list outputs = {core::tensor_handle_allocate(type, {0}, core::make_default_allocator())};
  EXPECT_TRUE(node->evaluate_on_host(outputs, {tensor_of<T>(type, shape, data)}));
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), shape);
  return values_of<T>(outputs[0]);
}
graph::output_port any(core::element_type t) { return input_of(t, core::partial_shape_from_text("...")); }

TEST(SignSineCosineOpsTest, Sign) {
  const std::vector<float> f = run<float>(make_sign_op(any(core::element_type_f32)), core::element_type_f32,
                                          {4}, {-2.5f, -0.0f, std::nanf(""), 3});
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 0.0f);
  // -0.0f == 0.0f holds, so the comparison above would also accept a negative zero; the sign bit
  // shows that the result is a positive one.
  EXPECT_FALSE(std::signbit(f[1]));
  EXPECT_TRUE(std::isnan(f[2]));
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(
      run<std::uint32_t>(make_sign_op(any(core::element_type_u32)), core::element_type_u32, {2}, {0, 9}),
      (std::vector<std::uint32_t>{0, 1}));
  // The smallest 64-bit integer has no positive counterpart, so a sign worked out through negation
  // would overflow on it.
  EXPECT_EQ(run<std::int64_t>(make_sign_op(any(core::element_type_i64)), core::element_type_i64, {3},
                              {std::numeric_limits<std::int64_t>::min(), 0, 5}),
            (std::vector<std::int64_t>{-1, 0, 1}));
  // An empty shape is a scalar and still holds one element, whereas {0, 3} below holds none.
  EXPECT_EQ(run<std::int32_t>(make_sign_op(any(core::element_type_i32)), core::element_type_i32, {}, {-4}),
            (std::vector<std::int32_t>{-1}));
  EXPECT_TRUE(run<std::int32_t>(make_sign_op(any(core::element_type_i32)), core::element_type_i32, {0, 3}, {})
                  .empty());
  EXPECT_THROW(make_sign_op(any(core::element_type_boolean)), core::general_error);
}

TEST(SignSineCosineOpsTest, SineAndRoundedHyperbolicSine) {
  // Integer sine drops the fraction: sin(1) is about 0.84, sin(2) about 0.91 and sin(-4) about
  // 0.76. Rounding would have given 1 for all three.
  EXPECT_EQ(run<std::int32_t>(make_sine_op(any(core::element_type_i32)), core::element_type_i32, {4},
                              {0, 1, 2, -4}),
            (std::vector<std::int32_t>{0, 0, 0, 0}));
  const std::vector<float> s =
      run<float>(make_sine_op(any(core::element_type_f32)), core::element_type_f32, {2}, {0, 1.5707964f});
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_FLOAT_EQ(s[1], 1.0f);
  // sinh(0) = 0, sinh(1) ~ 1.18 rounds to 1, sinh(2) ~ 3.63 to 4, sinh(3) ~ 10.02 to 10, sinh(-2) to
  // -4; sinh(100) ~ 1.3e43 lies outside the 64-bit range and gives its minimum.
  EXPECT_EQ(run<std::int64_t>(make_rounded_function_op(any(core::element_type_i64)), core::element_type_i64,
                              {6}, {0, 1, 2, 3, -2, 100}),
            (std::vector<std::int64_t>{0, 1, 4, 10, -4, std::numeric_limits<std::int64_t>::min()}));
  EXPECT_EQ(run<std::uint32_t>(make_rounded_function_op(any(core::element_type_u32)), core::element_type_u32,
                               {2}, {3, 2}),
            (std::vector<std::uint32_t>{10, 4}));
  // Real types are not rounded: sinh(2) stays near 3.63 instead of becoming 4.
  const std::vector<float> c =
      run<float>(make_rounded_function_op(any(core::element_type_f32)), core::element_type_f32, {1}, {2.0f});
  EXPECT_FLOAT_EQ(c[0], std::sinh(2.0f));
  // An i8 node can be built although it has no host evaluation, so has_evaluate has to be asked
  // separately from construction.
  auto i8 = make_sine_op(any(core::element_type_i8));
  EXPECT_FALSE(i8->has_evaluate());
  EXPECT_TRUE(make_sine_op(any(core::element_type_f16))->has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
