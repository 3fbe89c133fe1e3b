// Logical not, natural logarithm, mish and negation on the one-input kit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "inferium/ops/activation/mish_op.hpp"
#include "inferium/ops/logical/logical_not_op.hpp"
#include "inferium/ops/math/natural_log_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// The input has a fixed one-dimensional shape taken from the data, and the result is read back in
// the same element type.
template <typename Op, typename T>
std::vector<T> run(core::element_type t, const std::vector<T>& x, bool* ok = nullptr) {
  const core::static_shape s{x.size()};
  const Op op(input_of(t, core::partial_shape_from_static_shape(s)));
  return values_of<T>(evaluate(op, t, {tensor_of<T>(t, s, x)}, ok));
}

// Comparing bit patterns separates -0.0f from 0.0f, which operator== treats as equal.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(LogicalNot, NegatesInTheInputsOwnType) {
  EXPECT_EQ(run<logical_not_op>(core::element_type_i32, std::vector<std::int32_t>{0, 2, -1}),
            (std::vector<std::int32_t>{1, 0, 0}));
  // Negative zero counts as zero and gives 1; NaN is not equal to zero, so it counts as true and
  // gives 0.
  EXPECT_EQ(run<logical_not_op>(core::element_type_f32,
                                std::vector<float>{-0.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()}),
            (std::vector<float>{1.0f, 0.0f, 0.0f}));
  // Any nonzero byte is true, so 9 gives 0 and not some bitwise complement.
  EXPECT_EQ(run<logical_not_op>(core::element_type_boolean, std::vector<std::uint8_t>{0, 1, 9}),
            (std::vector<std::uint8_t>{1, 0, 0}));
  const logical_not_op op(input_of(core::element_type_i8, core::partial_shape_from_lengths({1})));
  EXPECT_FALSE(op.has_evaluate());
  const logical_not_op half(input_of(core::element_type_f16, core::partial_shape_from_lengths({1})));
  EXPECT_TRUE(half.has_evaluate());
  // A plain node, outside the one-input family.
  EXPECT_FALSE(half.node_type_info().is_castable(unary_op_base_type_info()));
  // The type information and the C++ hierarchy have to agree that this class is no unary_op_base,
  // since code that casts by either one relies on it.
  static_assert(!std::is_base_of_v<unary_op_base, logical_not_op>);
}

TEST(NaturalLog, IntegersTruncateTheDoubleLogarithmAndSaturate) {
  // ln(10) is about 2.30 and ln(100) about 4.61; truncation gives 2 and 4, where rounding would
  // make the last one 5.
  EXPECT_EQ(run<natural_log_op>(core::element_type_i32, std::vector<std::int32_t>{1, 10, 100}),
            (std::vector<std::int32_t>{0, 2, 4}));
  EXPECT_EQ(run<natural_log_op>(core::element_type_f32, std::vector<float>{1.0f}), std::vector<float>{0.0f});
  // ln(0) is minus infinity and saturates to the smallest value, while ln(-5) is NaN and becomes
  // 0.
  EXPECT_EQ(run<natural_log_op>(core::element_type_i64, std::vector<std::int64_t>{0, -5}),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 0}));
}

TEST(Mish, SinglePrecisionStepsAndUnclampedEnds) {
  // At infinity the tanh factor reaches 1 and x passes through. At -200 the single precision
  // exponential underflows to 0, so the factor is tanh(ln(1)) = 0 and -200 * 0 leaves negative
  // zero.
  const std::vector<float> x{0.0f, 1.0f, std::numeric_limits<float>::infinity(), -200.0f};
  const std::vector<float> y = run<mish_op>(core::element_type_f32, x);
  EXPECT_EQ(y[0], 0.0f);
  const float e = std::exp(1.0f);
  // Exact equality works because the expected value repeats the steps in float; computing it in
  // double could differ in the last bit.
  EXPECT_EQ(y[1], std::tanh(std::log(e + 1.0f)) * 1.0f);
  EXPECT_NEAR(y[1], 0.865f, 1e-3);
  EXPECT_EQ(y[2], std::numeric_limits<float>::infinity());
  EXPECT_EQ(bits(y[3]), bits(-0.0f));
  EXPECT_THROW(mish_op(input_of(core::element_type_i32, core::partial_shape_from_lengths({1}))),
               std::exception);
  EXPECT_NO_THROW(mish_op(input_of(core::element_type_dynamic, core::partial_shape_from_lengths({1}))));
}

TEST(Negative, FlipsTheSignBitAndWrapsIntegers) {
  const std::vector<float> y = run<negative_op>(core::element_type_f32, std::vector<float>{0.0f, 2.5f});
  // Subtracting from zero would yield +0.0 here, so the bit comparison demands a real sign flip.
  EXPECT_EQ(bits(y[0]), bits(-0.0f));
  EXPECT_EQ(y[1], -2.5f);
  EXPECT_EQ(run<negative_op>(core::element_type_i32,
                             std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min()}),
            std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min()});
  // Starts as true so that the false must come from the evaluation. Unsigned input is accepted on
  // construction and refused only here, whereas boolean input below is refused on construction.
  bool ok = true;
  run<negative_op>(core::element_type_u8, std::vector<std::uint8_t>{3}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_THROW(negative_op(input_of(core::element_type_boolean, core::partial_shape_from_lengths({1}))),
               std::exception);
}

}  // namespace
}  // namespace inferium::ops
