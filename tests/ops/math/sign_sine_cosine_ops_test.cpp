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
  const std::vector<float> f =
      run<float>(make_sign_op(any(core::element_type_f32)), core::element_type_f32, {4}, {-2.5f, -0.0f, std::nanf(""), 3});
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_FALSE(std::signbit(f[1]));
  EXPECT_TRUE(std::isnan(f[2]));
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(run<std::uint32_t>(make_sign_op(any(core::element_type_u32)), core::element_type_u32, {2}, {0, 9}),
            (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(run<std::int64_t>(make_sign_op(any(core::element_type_i64)), core::element_type_i64, {3},
                              {std::numeric_limits<std::int64_t>::min(), 0, 5}),
            (std::vector<std::int64_t>{-1, 0, 1}));
  EXPECT_EQ(run<std::int32_t>(make_sign_op(any(core::element_type_i32)), core::element_type_i32, {}, {-4}),
            (std::vector<std::int32_t>{-1}));
  EXPECT_TRUE(run<std::int32_t>(make_sign_op(any(core::element_type_i32)), core::element_type_i32, {0, 3}, {}).empty());
  EXPECT_THROW(make_sign_op(any(core::element_type_boolean)), core::general_error);
}

TEST(SignSineCosineOpsTest, SineAndCosine) {
  EXPECT_EQ(run<std::int32_t>(make_sine_op(any(core::element_type_i32)), core::element_type_i32, {4}, {0, 1, 2, -4}),
            (std::vector<std::int32_t>{0, 0, 0, 0}));
  const std::vector<float> s =
      run<float>(make_sine_op(any(core::element_type_f32)), core::element_type_f32, {2}, {0, 1.5707964f});
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_FLOAT_EQ(s[1], 1.0f);
  // cos(0) = 1, cos(1) ~ 0.54 rounds to 1, cos(2) ~ -0.42 to 0, cos(3) ~ -0.99 to -1.
  EXPECT_EQ(run<std::int64_t>(make_rounded_function_op(any(core::element_type_i64)), core::element_type_i64, {4},
                              {0, 1, 2, 3}),
            (std::vector<std::int64_t>{1, 1, 0, -1}));
  // -1 in an unsigned type is its largest value.
  EXPECT_EQ(run<std::uint32_t>(make_rounded_function_op(any(core::element_type_u32)), core::element_type_u32, {2},
                               {3, 2}),
            (std::vector<std::uint32_t>{std::numeric_limits<std::uint32_t>::max(), 0}));
  const std::vector<float> c =
      run<float>(make_rounded_function_op(any(core::element_type_f32)), core::element_type_f32, {1}, {2.0f});
  EXPECT_FLOAT_EQ(c[0], std::cos(2.0f));
  auto i8 = make_sine_op(any(core::element_type_i8));
  EXPECT_FALSE(i8->has_evaluate());
  EXPECT_TRUE(make_sine_op(any(core::element_type_f16))->has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
