#include "inferium/ops/activation/square_root_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The nearest integer to the square root of v, by exact integer search.
std::uint64_t exact_rounded_root(std::uint64_t v) {
  std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (r > 0 && static_cast<unsigned __int128>(r) * r > v) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
  // r <= sqrt(v) < r + 1; round up when v >= (r + 1/2)^2 = r^2 + r + 1/4, i.e. v > r^2 + r.
  return static_cast<unsigned __int128>(r) * r + r < v ? r + 1 : r;
}

TEST(SquareRootTest, FloatsAgainstReference) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> x{0.0f, -0.0f, 2.0f, 1e-40f, 3e38f, 0.25f, -4.0f, inf, std::nanf("")};
  square_root_op node(input_of(core::element_type_f32, ps("[9]")));
  const std::vector<float> y =
      values_of<float>(evaluate(node, core::element_type_f32, {tensor_of(core::element_type_f32, {9}, x)}));
  for (std::size_t i = 0; i < 6; ++i) {
    // The correctly rounded root.
    EXPECT_EQ(y[i], static_cast<float>(std::sqrt(static_cast<long double>(x[i])))) << x[i];
  }
  EXPECT_TRUE(std::signbit(y[1]));
  EXPECT_TRUE(std::isnan(y[6]));
  EXPECT_EQ(y[7], inf);
  EXPECT_TRUE(std::isnan(y[8]));

  const std::vector<double> xd{2.0, 1e300, 5e-324, -1.0};
  square_root_op wide(input_of(core::element_type_f64, ps("[4]")));
  const std::vector<double> yd =
      values_of<double>(evaluate(wide, core::element_type_f64, {tensor_of(core::element_type_f64, {4}, xd)}));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(yd[i], static_cast<double>(std::sqrt(static_cast<long double>(xd[i]))));
  EXPECT_TRUE(std::isnan(yd[3]));
}

TEST(SquareRootTest, IntegersRoundToNearest) {
  const std::vector<std::uint64_t> samples{0, 1, 2, 3, 8, 12, 13, 99, 1000000, 2147483647};
  struct row {
    core::element_type type;
    std::vector<std::uint64_t> extra;
  };
  const row rows[] = {
      {core::element_type_i32, {}},
      {core::element_type_u32, {4294967295u, 4294901760u}},
      {core::element_type_i64, {9223372036854775807u, 4503599627370497u}},
      {core::element_type_u64, {18446744073709551615u, 9223372036854775808u, 12345678901234567890u}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    std::vector<std::uint64_t> values = samples;
    values.insert(values.end(), r.extra.begin(), r.extra.end());
    square_root_op node(input_of(r.type, ps("[?]")));
    const core::static_shape shape{values.size()};
    const core::tensor_handle y = evaluate(node, r.type, {integer_tensor(r.type, shape, values)});
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Roots of values beyond 2^53 go through the nearest double first, so compare with the
      // root of that double.
      const std::uint64_t v = values[i];
      const std::uint64_t want = v < (std::uint64_t{1} << 53)
                                     ? exact_rounded_root(v)
                                     : static_cast<std::uint64_t>(std::llround(
                                           std::sqrt(static_cast<long double>(static_cast<double>(v)))));
      EXPECT_EQ(integer_at(y, i), want) << v;
    }
  }
  // The largest 64-bit unsigned value rounds to 2^64 as a double, whose root is exactly 2^32.
  square_root_op node(input_of(core::element_type_u64, ps("[1]")));
  EXPECT_EQ(integer_at(evaluate(node, core::element_type_u64,
                                {integer_tensor(core::element_type_u64, {1}, {18446744073709551615u})}),
                       0),
            4294967296u);
}

TEST(SquareRootTest, NegativeSignedIntegersGiveTheMostNegativeValue) {
  square_root_op narrow(input_of(core::element_type_i32, ps("[2]")));
  const std::vector<std::int32_t> y32 = values_of<std::int32_t>(evaluate(
      narrow, core::element_type_i32, {tensor_of<std::int32_t>(core::element_type_i32, {2}, {-4, 8})}));
  EXPECT_EQ(y32, (std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 3}));
  square_root_op wide(input_of(core::element_type_i64, ps("[1]")));
  const std::vector<std::int64_t> y64 = values_of<std::int64_t>(
      evaluate(wide, core::element_type_i64, {tensor_of<std::int64_t>(core::element_type_i64, {1}, {-1})}));
  EXPECT_EQ(y64[0], std::numeric_limits<std::int64_t>::min());
}

TEST(SquareRootTest, TypesAndErrors) {
  EXPECT_THROW(square_root_op(input_of(core::element_type_boolean, ps("[1]"))), core::general_error);
  struct row {
    core::element_type type;
    bool has;
  };
  const row rows[] = {{core::element_type_f16, true}, {core::element_type_f32, true},
                      {core::element_type_f64, true}, {core::element_type_i32, true},
                      {core::element_type_i64, true}, {core::element_type_u32, true},
                      {core::element_type_u64, true}, {core::element_type_bf16, false},
                      {core::element_type_i8, false}, {core::element_type_u16, false}};
  for (const row& r : rows)
    EXPECT_EQ(square_root_op(input_of(r.type, ps("[1]"))).has_evaluate(), r.has) << r.type;
  square_root_op half(input_of(core::element_type_f16, ps("[1]")));
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
      evaluate(half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(9.0f)})}, &ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::f16_to_f32(got[0]), 3.0f);
  square_root_op bytes(input_of(core::element_type_i8, ps("[1]")));
  evaluate(bytes, core::element_type_i8, {integer_tensor(core::element_type_i8, {1}, {4})}, &ok);
  EXPECT_FALSE(ok);
  // Scalars stay scalars; wrong counts are refused.
  square_root_op scalar(input_of(core::element_type_f32, ps("[]")));
  const core::tensor_handle s =
      evaluate(scalar, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {}, {16.0f})});
  EXPECT_TRUE(core::tensor_handle_shape(s).empty());
  EXPECT_EQ(values_of<float>(s)[0], 4.0f);
  EXPECT_THROW(evaluate(scalar, core::element_type_f32, {}), core::general_error);
  EXPECT_EQ(scalar.clone_on_inputs({input_of(core::element_type_i64, ps("[3]"))})->output_element_type(0),
            core::element_type_i64);
}

}  // namespace
}  // namespace inferium::ops
