// The inverse trigonometric and hyperbolic operations, the cosine and hyperbolic cosine, the error
// function and the exponential: f32 results within 2 ulp of long double references, integer
// results against conversions written out here from their definitions.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/math/cosine_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/ops/math/inverse_circular_op_a.hpp"
#include "inferium/ops/math/inverse_circular_op_b.hpp"
#include "inferium/ops/math/inverse_hyperbolic_op_a.hpp"
#include "inferium/ops/math/inverse_hyperbolic_op_b.hpp"
#include "inferium/ops/math/inverse_hyperbolic_tangent_op.hpp"
#include "inferium/ops/math/inverse_tangent_op.hpp"
#include "inferium/ops/math/unary_math_routine_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

using maker = std::function<graph::node_ptr(const graph::output_port&)>;
using long_routine = long double (*)(long double);

// Each call of the returned function builds a fresh node of class Op on the given port, so one
// table row can serve several element types in turn. The lambda captures nothing, and the shared
// pointer to Op converts to graph::node_ptr when the std::function returns.
template <typename Op>
maker make_of() {
  return [](const graph::output_port& p) { return std::make_shared<Op>(p); };
}

// The tests below evaluate nodes on this port with tensors of rank 0, 1 and 2, so the port's shape
// must leave the rank open.
graph::output_port port(core::element_type t) { return input_of(t, core::partial_shape_from_text("...")); }

// Evaluates a fresh node on a one-dimensional tensor holding `data`. T has to be the storage type
// of `type`, for example std::uint16_t for f16. A failed evaluation is recorded with EXPECT rather
// than ASSERT, because gtest's ASSERT macros need a function that returns void, and the output is
// still read afterwards.
template <typename T>
std::vector<T> run(const maker& make, core::element_type type, const std::vector<T>& data) {
  auto node = make(port(type));
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, type, {tensor_of<T>(type, {static_cast<std::uint64_t>(data.size())}, data)}, &ok);
  EXPECT_TRUE(ok);
  return values_of<T>(out);
}

// How far apart two floats are in units of the last place (both finite or both the same special).
std::int64_t ulp_distance(float a, float b) {
  // Two NaNs count as equal whatever their payload. A NaN against a number gives the largest
  // distance, which fails every ulp limit.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  // Infinities need their own case: in the bit order below, infinity (0x7F800000) sits one step
  // above the largest finite float (0x7F7FFFFF), so an overflow would otherwise pass as a distance
  // of 1.
  if (std::isinf(a) || std::isinf(b)) return a == b ? 0 : INT64_MAX;
  auto key = [](float v) {
    // The 32-bit pattern is sign-extended to 64 bits, so a set sign bit makes `bits` negative.
    // Negating the magnitude then puts negative and positive floats on one number line: 0.0 and
    // -0.0 both map to 0, and the smallest subnormals of either sign map to 1 and -1, a distance
    // of 2.
    const std::int64_t bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? -(bits & 0x7FFFFFFF) : bits;
  };
  // Both keys lie within 2^31 of zero, so their 64-bit difference cannot overflow.
  return std::llabs(key(a) - key(b));
}

// One row drives several tests: `reference` judges the f32 and f16 results, while `twice` together
// with `round` gives the expected integer results. The range from `low` to `high` must stay inside
// the function's domain, or the sweep would compare NaNs.
struct real_case {
  const char* name;
  maker make;
  long_routine reference;
  double (*twice)(double);  // the double-precision routine the integer forms use
  float (*single)(float);   // the single-precision routine of f32 data
  bool round;               // integer results rounded (else converted toward zero)
  double low, high;         // f32 sweep range
};

// The order of the rows matters, since the integer test below picks the cosh row by its index 6.
// The asin row is the one that truncates its integer results. acos and asin are swept over [-1, 1]
// and acosh from 1 upward, where they are defined, and cosh stops at 80 because its value there,
// about 2.8e34, still fits a float. The hyperbolic arctangent and the exponential have their own
// cases further down.
const real_case real_cases[] = {
    {"acos", make_of<inverse_circular_op_a>(), [](long double x) { return acosl(x); },
     [](double x) { return std::acos(x); }, [](float x) { return std::acos(x); }, true, -1, 1},
    {"asin", make_of<inverse_circular_op_b>(), [](long double x) { return asinl(x); },
     [](double x) { return std::asin(x); }, [](float x) { return std::asin(x); }, false, -1, 1},
    {"atan", make_of<inverse_tangent_op>(), [](long double x) { return atanl(x); },
     [](double x) { return std::atan(x); }, [](float x) { return std::atan(x); }, true, -50, 50},
    {"acosh", make_of<inverse_hyperbolic_op_a>(), [](long double x) { return acoshl(x); },
     [](double x) { return std::acosh(x); }, [](float x) { return std::acosh(x); }, true, 1, 1000},
    {"asinh", make_of<inverse_hyperbolic_op_b>(), [](long double x) { return asinhl(x); },
     [](double x) { return std::asinh(x); }, [](float x) { return std::asinh(x); }, true, -1000, 1000},
    {"cos", make_of<cosine_op>(), [](long double x) { return cosl(x); }, [](double x) { return std::cos(x); },
     [](float x) { return std::cos(x); }, true, -20, 20},
    {"cosh", make_of<unary_math_routine_op>(), [](long double x) { return coshl(x); },
     [](double x) { return std::cosh(x); }, [](float x) { return std::cosh(x); }, true, -80, 80},
    {"erf", make_of<error_function_op>(), [](long double x) { return erfl(x); },
     [](double x) { return std::erf(x); }, [](float x) { return std::erf(x); }, true, -5, 5},
};

TEST(InverseAndCosineFamilyTest, SinglePrecisionResultsAreWithinTwoUlpOfLongDouble) {
  for (const real_case& c : real_cases) {
    std::vector<float> x;
    // This gives 2001 evenly spaced points with both ends included: i = 0 yields `low` and i =
    // 2000 yields `high`. For the cosine the step is 40 / 2000 = 0.02. The position is worked out
    // in double and narrowed once.
    for (int i = 0; i <= 2000; ++i) x.push_back(static_cast<float>(c.low + (c.high - c.low) * i / 2000.0));
    const std::vector<float> y = run<float>(c.make, core::element_type_f32, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The reference takes the float that the operation received, not the double grid point, so
      // the rounding of the input is not counted as an error of the result.
      const float expected = static_cast<float>(c.reference(static_cast<long double>(x[i])));
      EXPECT_LE(ulp_distance(y[i], expected), 2)
          << c.name << "(" << x[i] << ") = " << y[i] << ", not " << expected;
    }
  }
}

// The integer conversions as they are defined: signed toward zero with NaN and out-of-range
// values giving the smallest value; u32 the low half of that i64 conversion; u64 in two ranges.
template <typename S>
S signed_reference(long double v) {
  // NaN has to be caught before the range check: both comparisons are false for it, and it would
  // reach a cast that is undefined for NaN.
  if (std::isnan(v)) return std::numeric_limits<S>::lowest();
  // Truncating before the range check keeps values whose fraction alone passes the limit: for i32,
  // 2147483647.9 becomes 2147483647 and is accepted.
  const long double t = std::trunc(v);
  // Comparing as long double keeps the i64 limits exact where the significand has 64 bits; a
  // double would round 2^63 - 1 up to 2^63.
  if (t < static_cast<long double>(std::numeric_limits<S>::lowest()) ||
      t > static_cast<long double>(std::numeric_limits<S>::max()))
    return std::numeric_limits<S>::lowest();
  return static_cast<S>(t);
}
// The branch is chosen at compile time from T. The two unsigned types go through the i64
// conversion, so a negative result wraps instead of being clamped to 0.
template <typename T>
T integer_reference(long double v) {
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    // This is 2^63, the first value that i64 cannot hold.
    const long double top = 9223372036854775808.0L;
    // The upper range is shifted down by 2^63, converted as i64, and given its top bit back: 2^63
    // + 2048 becomes 2048 and then 2^63 + 2048 again. From 2^64 on, infinity included, the shifted
    // value is itself out of range, and the result is 2^63.
    if (v >= top) return static_cast<std::uint64_t>(signed_reference<std::int64_t>(v - top)) | (1ull << 63);
    // NaN also arrives here, since its comparison with `top` is false, and gives 2^63. A result of
    // -1 gives the largest u64.
    return static_cast<std::uint64_t>(signed_reference<std::int64_t>(v));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // A result of -1 becomes 4294967295. NaN and values beyond i64 give INT64_MIN, whose low half
    // is 0, so acos(2) is expected to be 0 in u32 although it is the lowest value in i32.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(signed_reference<std::int64_t>(v)));
  } else {
    return signed_reference<T>(v);
  }
}

// The expected value repeats the integer path step by step: widen to double, call the double
// routine, round if the row says so, then convert by the rules above.
template <typename T>
void check_integers(const real_case& c, core::element_type type, const std::vector<T>& x) {
  const std::vector<T> y = run<T>(c.make, type, x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Large 64-bit inputs lose digits in this step: ~0ull becomes 2^64.
    long double r = c.twice(static_cast<double>(x[i]));
    // std::round takes halves away from zero. cosh(1) = 1.54 is rounded to 2, while asin(1) = 1.57
    // skips this step and is later cut to 1.
    if (c.round) r = std::round(r);
    EXPECT_EQ(y[i], integer_reference<T>(r)) << c.name << " of " << +x[i] << " in " << type;
  }
}

// The inputs leave the domains on purpose: 2 has no arccosine and 0 has no inverse hyperbolic
// cosine, so the NaN conversion is exercised along with ordinary values. cosh(100) is far beyond
// every integer type here and covers the out-of-range conversion.
TEST(InverseAndCosineFamilyTest, IntegerResultsFollowTheRoundingAndConversionRules) {
  for (const real_case& c : real_cases) {
    check_integers<std::int32_t>(c, core::element_type_i32, {-3, -2, -1, 0, 1, 2, 3, 7, 100});
    check_integers<std::int64_t>(c, core::element_type_i64, {-5, -1, 0, 1, 4, 1000000});
    check_integers<std::uint32_t>(c, core::element_type_u32, {0, 1, 2, 3, 4000000000u});
    check_integers<std::uint64_t>(c, core::element_type_u64, {0, 1, 2, 3, 1ull << 63, ~0ull});
  }
  // These extra inputs sit on both sides of the overflow point. cosh(22) is about 1.79e9 and fits
  // i32, while cosh(23), about 4.87e9, does not; cosh(44), about 6.4e18, fits i64, while cosh(45),
  // about 1.7e19, does not. A value that does not fit is expected as the smallest one, not the
  // largest.
  const real_case& cosh = real_cases[6];
  check_integers<std::int32_t>(cosh, core::element_type_i32, {-3, 0, 1, 2, 10, 22, 23});
  check_integers<std::int64_t>(cosh, core::element_type_i64, {-3, 0, 1, 2, 10, 44, 45});
}

TEST(InverseAndCosineFamilyTest, EdgeCasesOfTheIntegerForms) {
  const maker atan = make_of<inverse_tangent_op>();
  // atan(1) = 0.785 is rounded to 1; truncation would give 0.
  EXPECT_EQ(run<std::int32_t>(atan, core::element_type_i32, {1, -1, 0}),
            (std::vector<std::int32_t>{1, -1, 0}));
  // Out of the domain: NaN converts to the smallest value.
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::lowest();
  EXPECT_EQ(run<std::int32_t>(make_of<inverse_circular_op_a>(), core::element_type_i32, {2}),
            (std::vector<std::int32_t>{lowest}));
  EXPECT_EQ(run<std::int32_t>(make_of<inverse_circular_op_b>(), core::element_type_i32, {2}),
            (std::vector<std::int32_t>{lowest}));
  // asin(1) = 1.57 is truncated to 1, acos(0) = 1.57 rounded to 2.
  EXPECT_EQ(run<std::int32_t>(make_of<inverse_circular_op_b>(), core::element_type_i32, {1}),
            (std::vector<std::int32_t>{1}));
  EXPECT_EQ(run<std::int32_t>(make_of<inverse_circular_op_a>(), core::element_type_i32, {0}),
            (std::vector<std::int32_t>{2}));
  // The integer forms of this operation do not follow the NaN rule. Inputs from 1 up give the
  // type's largest value and inputs from -1 down give its smallest, so 7 yields 2147483647, where
  // converting a NaN would have given the lowest value. That is why it has no row in the table.
  const maker atanh = make_of<inverse_hyperbolic_tangent_op>();
  EXPECT_EQ(run<std::int32_t>(atanh, core::element_type_i32, {-5, 0, 1, 7}),
            (std::vector<std::int32_t>{lowest, 0, 2147483647, 2147483647}));
  EXPECT_EQ(run<std::int64_t>(atanh, core::element_type_i64, {-1, 0, 2}),
            (std::vector<std::int64_t>{INT64_MIN, 0, INT64_MAX}));
  EXPECT_EQ(run<std::uint64_t>(atanh, core::element_type_u64, {0, 3}),
            (std::vector<std::uint64_t>{0, ~0ull}));
  EXPECT_EQ(run<std::uint32_t>(atanh, core::element_type_u32, {0, 1}), (std::vector<std::uint32_t>{0, ~0u}));
  const std::vector<float> f = run<float>(atanh, core::element_type_f32, {0.5f, 1.0f});
  EXPECT_FLOAT_EQ(f[0], std::atanh(0.5f));
  // The f32 form does not saturate: at 1 it returns infinity.
  EXPECT_TRUE(std::isinf(f[1]));
}

TEST(InverseAndCosineFamilyTest, CosineEdgeCases) {
  const maker cosine = make_of<cosine_op>();
  // 3.14159274f is the float nearest to pi, so its cosine is compared with a tolerance, while
  // cos(0) must be exactly 1.
  const std::vector<float> f = run<float>(cosine, core::element_type_f32, {0.0f, 3.14159274f});
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], -1.0f);
  EXPECT_EQ(run<std::int32_t>(cosine, core::element_type_i32, {0, 1, 3}),
            (std::vector<std::int32_t>{1, 1, -1}));
  // cos(2) = -0.42 is rounded to 0, while cos(3) = -0.99 is rounded to -1 and wraps to the largest
  // u32.
  EXPECT_EQ(run<std::uint32_t>(cosine, core::element_type_u32, {2, 3}),
            (std::vector<std::uint32_t>{0, 4294967295u}));
  // An empty input gives an empty output of the same shape.
  auto node = make_cosine_op(port(core::element_type_f32));
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {2, 0}, {})}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 0}));
}

TEST(InverseAndCosineFamilyTest, ErrorFunctionAndExponentialEdgeCases) {
  const maker erf = make_of<error_function_op>();
  const maker exp = make_of<exponential_op>();
  const std::vector<float> e = run<float>(erf, core::element_type_f32, {0, 1, -1, 3});
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_NEAR(e[1], 0.8427f, 1e-4);
  EXPECT_NEAR(e[2], -0.8427f, 1e-4);
  EXPECT_NEAR(e[3], 0.99998f, 1e-5);
  // erf(1) = 0.84 and erf(-2) = -0.995 reach 1 and -1 by rounding; truncation would turn both into
  // 0.
  EXPECT_EQ(run<std::int32_t>(erf, core::element_type_i32, {0, 1, -2, 5}),
            (std::vector<std::int32_t>{0, 1, -1, 1}));
  // Values from 2^63 on are large unsigned numbers, not negative ones.
  EXPECT_EQ(run<std::uint64_t>(erf, core::element_type_u64, {0, 1ull << 63, ~0ull}),
            (std::vector<std::uint64_t>{0, 1, 1}));
  // The exponential truncates its integer results: e = 2.718 gives 2, not 3, and e^-3 = 0.05 gives
  // 0.
  EXPECT_EQ(run<std::int64_t>(exp, core::element_type_i64, {0, 1, 2, -3}),
            (std::vector<std::int64_t>{1, 2, 7, 0}));
  // Results beyond the type saturate at its largest value.
  EXPECT_EQ(run<std::int32_t>(exp, core::element_type_i32, {21, 22, 1000}),
            (std::vector<std::int32_t>{1318815734, 2147483647, 2147483647}));
  // e^44 is about 1.29e19, between 2^63 and 2^64, so it checks the upper half of u64, which a
  // conversion through i64 alone could not produce.
  EXPECT_EQ(run<std::uint64_t>(exp, core::element_type_u64, {3, 44, 1ull << 63}),
            (std::vector<std::uint64_t>{20, 12851600114359308288ull, ~0ull}));
  EXPECT_EQ(run<std::uint32_t>(exp, core::element_type_u32, {4}), (std::vector<std::uint32_t>{54}));
  // A scalar gives a scalar.
  auto node = make_exponential_op(port(core::element_type_f32));
  const core::tensor_handle out =
      evaluate(*node, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {}, {1.0f})});
  // An empty shape means rank 0, which still holds one element; the value is read on the next
  // line.
  EXPECT_TRUE(core::tensor_handle_shape(out).empty());
  EXPECT_FLOAT_EQ(values_of<float>(out)[0], std::exp(1.0f));
}

TEST(InverseAndCosineFamilyTest, HalfFloatsGoThroughThirtyTwoBitFloats) {
  // 0.5 is exact in f16, so the input carries no rounding error. It lies outside the domain of
  // acosh, so that row compares the f16 pattern of a NaN, bit for bit.
  const std::uint16_t half = core::f32_to_f16(0.5f);
  for (const real_case& c : real_cases) {
    auto node = c.make(port(core::element_type_f16));
    bool ok = false;
    const core::tensor_handle out = evaluate(
        *node, core::element_type_f16, {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {half})}, &ok);
    ASSERT_TRUE(ok) << c.name;
    // The reference is rounded to f32 first and to f16 afterwards, the same two steps as the
    // operation. Rounding straight to f16 could differ in the last bit.
    const float expected = static_cast<float>(c.reference(0.5L));
    EXPECT_EQ(values_of<std::uint16_t>(out)[0], core::f32_to_f16(expected)) << c.name;
  }
}

TEST(InverseAndCosineFamilyTest, InverseFamilyReportsSixTypesAndStillEvaluatesBf16) {
  const std::vector<maker> family = {
      make_of<inverse_circular_op_a>(),   make_of<inverse_circular_op_b>(),
      make_of<inverse_tangent_op>(),      make_of<inverse_hyperbolic_op_a>(),
      make_of<inverse_hyperbolic_op_b>(), make_of<inverse_hyperbolic_tangent_op>()};
  const core::element_type reported[] = {core::element_type_f16, core::element_type_f32,
                                         core::element_type_i32, core::element_type_i64,
                                         core::element_type_u32, core::element_type_u64};
  const core::element_type not_reported[] = {core::element_type_bf16, core::element_type_i8,
                                             core::element_type_f64, core::element_type_u8};
  for (const maker& make : family) {
    for (core::element_type t : reported) {
      graph::node_ptr n = make(port(t));
      EXPECT_TRUE(inverse_function_can_evaluate(n->input_element_type(0))) << t;
    }
    // The type query is a plain function of the element type, so it can be asked without building
    // a node.
    for (core::element_type t : not_reported) EXPECT_FALSE(inverse_function_can_evaluate(t)) << t;
    // bf16 is the exception: the query answers false, yet evaluating the node succeeds. A caller
    // that asks first will therefore pass bf16 by.
    graph::node_ptr n = make(port(core::element_type_bf16));
    bool ok = false;
    // The input is 0.25. The test checks the success flag and not the value, so acosh, which is
    // undefined there, passes as well.
    const std::uint16_t one = core::f32_to_bf16(0.25f);
    evaluate(*n, core::element_type_bf16, {tensor_of<std::uint16_t>(core::element_type_bf16, {1}, {one})},
             &ok);
    EXPECT_TRUE(ok);
  }
  EXPECT_FALSE(make_inverse_tangent_op(port(core::element_type_bf16))->has_evaluate());
  EXPECT_TRUE(make_inverse_tangent_op(port(core::element_type_f16))->has_evaluate());
  EXPECT_FALSE(make_inverse_tangent_op(port(core::element_type_i8))->has_evaluate());
}

TEST(InverseAndCosineFamilyTest, WrongTensorCountsAreCheckFailures) {
  auto node = make_inverse_tangent_op(port(core::element_type_f32));
  const core::tensor_handle a = tensor_of<float>(core::element_type_f32, {1}, {1.0f});
  graph::tensor_list one_output{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(one_output, {a, a}), core::check_failure_error);
  // Both entries are the same tensor, which is enough here because the count alone is under test.
  graph::tensor_list two_outputs{one_output[0], one_output[0]};
  EXPECT_THROW(node->evaluate_on_host(two_outputs, {a}), core::check_failure_error);
}

TEST(InverseAndCosineFamilyTest, CopiesKeepTheirClassAndBooleanInputsAreRejected) {
  for (const real_case& c : real_cases) {
    graph::node_ptr n = c.make(port(core::element_type_f32));
    // The copy is built on an i32 port, so its output type must come from the new input; a type
    // carried over from the f32 original would fail the check below.
    graph::node_ptr copy = n->clone_on_inputs({port(core::element_type_i32)});
    // The addresses are compared, which relies on each class having a single type-info object.
    EXPECT_EQ(&copy->node_type_info(), &n->node_type_info()) << c.name;
    EXPECT_EQ(copy->output_element_type(0), core::element_type_i32);
    EXPECT_THROW(c.make(port(core::element_type_boolean)), core::general_error) << c.name;
  }
}

}  // namespace
}  // namespace inferium::ops
