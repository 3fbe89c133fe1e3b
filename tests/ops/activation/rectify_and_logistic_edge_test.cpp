/*
 * Runs the logistic and rectify nodes on inputs where wrapping, truncation, signed zero or NaN
 * decides the result. Each test builds nodes with a dynamic length, so one small factory lambda
 * serves inputs of different sizes, and a shared helper evaluates them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

template <typename T, typename Node>
std::vector<T> run(const Node& node, core::element_type type, const std::vector<T>& data) {
  // The output starts with no elements, so the node itself must give it the size of the input.
  graph::tensor_list outputs = {core::tensor_handle_allocate(type, {0}, core::make_default_allocator())};
  EXPECT_TRUE(node->evaluate_on_host(outputs, {tensor_of<T>(type, {data.size()}, data)}));
  return values_of<T>(outputs[0]);
}

TEST(RectifyAndLogisticEdgeTest, LogisticIntegerResults) {
  auto node = [](core::element_type t) {
    return make_logistic_op(input_of(t, core::partial_shape_from_text("[?]")));
  };
  const std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
  // The results agree with 1 / (exp(-x) + 1) truncated to integers: 5 gives 1 / (0 + 1) = 1, 0
  // gives 1 / 2 = 0 and -3 gives 1 / 21 = 0. The minimum wraps to itself when negated, so exp
  // yields 0 and the result is 1.
  EXPECT_EQ(run<std::int32_t>(node(core::element_type_i32), core::element_type_i32, {5, 0, -3, i32_min}),
            (std::vector<std::int32_t>{1, 0, 0, 1}));
  const std::uint64_t two63 = std::uint64_t{1} << 63;
  EXPECT_EQ(
      run<std::uint64_t>(node(core::element_type_u64), core::element_type_u64, {0, 1, two63, two63 + 1}),
      (std::vector<std::uint64_t>{0, 1, 1, 0}));
  const std::uint32_t two31 = std::uint32_t{1} << 31;
  // The last two inputs negate to 44 and 43 by wrapping. The expected result changes between them,
  // just as exp passes 2^63: exp(43) is about 4.7e18 and exp(44) about 1.3e19.
  EXPECT_EQ(run<std::uint32_t>(node(core::element_type_u32), core::element_type_u32,
                               {0, 7, two31 + 1, 4294967252u, 4294967253u}),
            (std::vector<std::uint32_t>{0, 1, 1, 1, 0}));
  const std::vector<float> f = run<float>(node(core::element_type_f32), core::element_type_f32, {0, 1, -1});
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_FLOAT_EQ(f[1], 1.0f / (std::exp(-1.0f) + 1.0f));
  EXPECT_FLOAT_EQ(f[2], 1.0f / (std::exp(1.0f) + 1.0f));
}

TEST(RectifyAndLogisticEdgeTest, RectifyKeepsNaNAndNegativeZero) {
  auto node = [](core::element_type t) {
    return make_rectify_op(input_of(t, core::partial_shape_from_text("[?]")));
  };
  const std::vector<float> f =
      run<float>(node(core::element_type_f32), core::element_type_f32, {-2.0f, -0.0f, 3.0f, std::nanf("")});
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_FALSE(std::signbit(f[0]));
  // Negative zero is not less than zero, so it passes through with its sign, whereas -2 becomes
  // positive zero.
  EXPECT_TRUE(std::signbit(f[1]));
  EXPECT_EQ(f[2], 3.0f);
  EXPECT_TRUE(std::isnan(f[3]));
  EXPECT_EQ(run<std::int64_t>(node(core::element_type_i64), core::element_type_i64, {-5, 7}),
            (std::vector<std::int64_t>{0, 7}));
  // Read as signed, this value would be -1 and would be cut to 0.
  EXPECT_EQ(run<std::uint32_t>(node(core::element_type_u32), core::element_type_u32, {4294967295u}),
            (std::vector<std::uint32_t>{4294967295u}));
  EXPECT_THROW(node(core::element_type_boolean), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
