// The hyperbolic tangent and the tangent over floats and the integer forms.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/unary_real_function_op.hpp"
#include "inferium/ops/reference/activation_kernels.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

struct function_row {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&)> make;
  long double (*reference)(long double);
};

const function_row functions[] = {
    {"tanh", [](const graph::output_port& p) { return make_hyperbolic_tangent_op(p); },
     [](long double x) { return std::tanh(x); }},
    {"tan", [](const graph::output_port& p) { return make_unary_real_function_op(p); },
     [](long double x) { return std::tan(x); }},
};

// The rounded integer (halves away from zero) that the integer forms store.
long double rounded(long double v) { return std::round(v); }

TEST(TangentFunctionsTest, FloatsAgainstReference) {
  const std::vector<float> x{0.0f, 1.0f, -1.0f, 20.0f, 0.5f, -3.0f, 1e-20f, 1.5f};
  for (const function_row& f : functions) {
    SCOPED_TRACE(f.name);
    const graph::node_ptr node = f.make(input_of(core::element_type_f32, ps("[8]")));
    const std::vector<float> y = values_of<float>(
        evaluate(*node, core::element_type_f32, {tensor_of(core::element_type_f32, {8}, x)}));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const long double want = f.reference(x[i]);
      const float w = static_cast<float>(want);
      const long double step =
          std::nextafter(std::fabs(w), std::numeric_limits<float>::infinity()) - std::fabs(w);
      EXPECT_LE(std::fabs(y[i] - want), 2 * step) << x[i];
    }
  }
  const graph::node_ptr tanh_node = make_hyperbolic_tangent_op(input_of(core::element_type_f32, ps("[4]")));
  const std::vector<float> y = values_of<float>(evaluate(
      *tanh_node, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {4}, {0, 1, -1, 20})}));
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_NEAR(y[1], 0.7615942f, 1e-7f);
  EXPECT_NEAR(y[2], -0.7615942f, 1e-7f);
  EXPECT_EQ(y[3], 1.0f);
}

TEST(TangentFunctionsTest, IntegerFormsRoundTheDoubleResult) {
  const std::vector<std::int64_t> signed_values{0, 1, -1, 3, 11, -11, 355, 1000000, -2000000000};
  for (const function_row& f : functions) {
    SCOPED_TRACE(f.name);
    for (const core::element_type t : {core::element_type_i32, core::element_type_i64}) {
      const graph::node_ptr node = f.make(input_of(t, ps("[9]")));
      std::vector<std::uint64_t> bits;
      for (std::int64_t v : signed_values) bits.push_back(static_cast<std::uint64_t>(v));
      const core::tensor_handle y = evaluate(*node, t, {integer_tensor(t, {9}, bits)});
      for (std::size_t i = 0; i < signed_values.size(); ++i) {
        const auto want = static_cast<std::int64_t>(rounded(f.reference(signed_values[i])));
        const std::uint64_t got = integer_at(y, i);
        const std::int64_t as_signed = t == core::element_type_i32
                                           ? static_cast<std::int32_t>(static_cast<std::uint32_t>(got))
                                           : static_cast<std::int64_t>(got);
        EXPECT_EQ(as_signed, want) << t << " " << signed_values[i];
      }
    }
    // Unsigned: 32-bit values store the low bits of the signed 64-bit result.
    const std::vector<std::uint64_t> unsigned_values{0, 5, 1, 2, 4294967295u};
    const graph::node_ptr narrow = f.make(input_of(core::element_type_u32, ps("[5]")));
    const core::tensor_handle y32 = evaluate(*narrow, core::element_type_u32,
                                             {integer_tensor(core::element_type_u32, {5}, unsigned_values)});
    for (std::size_t i = 0; i < unsigned_values.size(); ++i) {
      const auto want =
          static_cast<std::int64_t>(rounded(f.reference(static_cast<long double>(unsigned_values[i]))));
      EXPECT_EQ(integer_at(y32, i), static_cast<std::uint32_t>(static_cast<std::uint64_t>(want)))
          << unsigned_values[i];
    }
  }
  const graph::node_ptr tanh_u32 = make_hyperbolic_tangent_op(input_of(core::element_type_u32, ps("[1]")));
  EXPECT_EQ(
      integer_at(
          evaluate(*tanh_u32, core::element_type_u32, {integer_tensor(core::element_type_u32, {1}, {5})}), 0),
      1u);
  const graph::node_ptr tanh_u64 = make_hyperbolic_tangent_op(input_of(core::element_type_u64, ps("[3]")));
  const core::tensor_handle y64 =
      evaluate(*tanh_u64, core::element_type_u64,
               {integer_tensor(core::element_type_u64, {3}, {0, 18446744073709551615u, 1})});
  EXPECT_EQ(integer_at(y64, 0), 0u);
  EXPECT_EQ(integer_at(y64, 1), 1u);
  EXPECT_EQ(integer_at(y64, 2), 1u);
}

TEST(TangentFunctionsTest, RoundedConversionsAreDefinedForEveryDouble) {
  const double nan_value = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(rounded_to_int32(2.5), 3);
  EXPECT_EQ(rounded_to_int32(-2.5), -3);
  EXPECT_EQ(rounded_to_int32(nan_value), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(rounded_to_int32(3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(rounded_to_int32(2147483647.0), 2147483647);
  EXPECT_EQ(rounded_to_int64(-inf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rounded_to_int64(9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rounded_to_uint32_low_bits(-2.0), 4294967294u);
  EXPECT_EQ(rounded_to_uint32_low_bits(4294967296.0 + 7.0), 7u);
  EXPECT_EQ(rounded_to_uint64(9223372036854775808.0), 9223372036854775808u);
  EXPECT_EQ(rounded_to_uint64(18446744073709549568.0), 18446744073709549568u);
  EXPECT_EQ(rounded_to_uint64(18446744073709551616.0), 9223372036854775808u);
  EXPECT_EQ(rounded_to_uint64(nan_value), 9223372036854775808u);
  EXPECT_EQ(rounded_to_uint64(-1.0), 18446744073709551615u);
  EXPECT_EQ(uint64_to_double(18446744073709551615u), 18446744073709551616.0);
  EXPECT_EQ(uint64_to_double(9223372036854776833u), 9223372036854777856.0);  // just past the half: up
  EXPECT_EQ(uint64_to_double(12345), 12345.0);
}

TEST(TangentFunctionsTest, TypesShapesAndErrors) {
  for (const function_row& f : functions) {
    SCOPED_TRACE(f.name);
    EXPECT_THROW(f.make(input_of(core::element_type_boolean, ps("[1]"))), core::general_error);
    const graph::node_ptr scalar = f.make(input_of(core::element_type_f32, ps("[]")));
    const core::tensor_handle s =
        evaluate(*scalar, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {}, {0.0f})});
    EXPECT_TRUE(core::tensor_handle_shape(s).empty());
    const graph::node_ptr empty = f.make(input_of(core::element_type_f32, ps("[0,3]")));
    bool ok = false;
    const core::tensor_handle e =
        evaluate(*empty, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {0, 3}, {})}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(core::tensor_handle_shape(e), (core::static_shape{0, 3}));
    const core::tensor_handle one = tensor_of<float>(core::element_type_f32, {}, {1.0f});
    EXPECT_THROW(evaluate(*scalar, core::element_type_f32, {one, one}), core::general_error);
    graph::tensor_list two{one, one};
    EXPECT_THROW(scalar->evaluate_on_host(two, {one}), core::general_error);
    // f16 through 32-bit floats; f64 and narrow integers have no kernel and no promotion.
    const graph::node_ptr half = f.make(input_of(core::element_type_f16, ps("[1]")));
    const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
        evaluate(*half, core::element_type_f16,
                 {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(0.5f)})}, &ok));
    EXPECT_TRUE(ok);
    EXPECT_NEAR(core::f16_to_f32(got[0]), static_cast<double>(f.reference(0.5L)), 1e-3);
    const graph::node_ptr wide = f.make(input_of(core::element_type_f64, ps("[1]")));
    evaluate(*wide, core::element_type_f64, {tensor_of<double>(core::element_type_f64, {1}, {0.5})}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(scalar->clone_on_inputs({input_of(core::element_type_i32, ps("[2]"))})->output_element_type(0),
              core::element_type_i32);
  }
  EXPECT_EQ(std::string(hyperbolic_tangent_op::type_info().name), "tanh");
  EXPECT_EQ(std::string(unary_real_function_op::type_info().name), "tan");
}

}  // namespace
}  // namespace inferium::ops
