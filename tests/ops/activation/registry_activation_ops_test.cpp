// The three activation classes that the registry builds besides the hyperbolic tangent: the
// logistic function, the rectifier and the two-parameter (hard sigmoid) node.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(LogisticOpTest, FloatsAgainstReference) {
  const std::vector<float> x{0.0f, 1.0f, -1.0f, 10.0f, -10.0f, 100.0f, -100.0f, 0.125f};
  logistic_op node(input_of(core::element_type_f32, ps("[8]")));
  const std::vector<float> y =
      values_of<float>(evaluate(node, core::element_type_f32, {tensor_of(core::element_type_f32, {8}, x)}));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const long double want = 1.0L / (1.0L + std::exp(-static_cast<long double>(x[i])));
    // The slack is relative, with a floor for tiny results. At -100 the true value is about
    // 3.7e-44 and the floor allows 2e-37, so a result flushed to zero passes too.
    EXPECT_NEAR(y[i], want, 2e-7L * std::max(want, 1e-30L)) << x[i];
  }
  // exp(0) is exactly 1, so 1 / 2 must come out without any rounding.
  EXPECT_EQ(y[0], 0.5f);
  EXPECT_NEAR(y[1], 0.7310586f, 1e-7f);
  EXPECT_NEAR(y[2], 0.26894143f, 1e-7f);
}

TEST(LogisticOpTest, IntegerForms) {
  // Inputs and results of each type are held as 64-bit patterns, so that one table serves signed
  // and unsigned rows; 2147483648, for instance, has the bits of the smallest i32.
  struct row {
    core::element_type type;
    std::vector<std::uint64_t> in;
    std::vector<std::uint64_t> out;
  };
  // The u64 row fits a negated input read as signed. 2^63 negates to itself, counts as -2^63, and
  // exp gives 0, hence 1; 2^63 + 1 negates to 2^63 - 1, whose exp is huge, hence 0. In the u32 row
  // 4294967295 negates to 1, and 1 / (2 + 1) truncates to 0.
  const row rows[] = {
      {core::element_type_i32, {5, 0, static_cast<std::uint64_t>(-3), 2147483648u}, {1, 0, 0, 1}},
      {core::element_type_i64,
       {5, 0, static_cast<std::uint64_t>(-3), 9223372036854775808u, static_cast<std::uint64_t>(-1000)},
       {1, 0, 0, 1, 0}},
      {core::element_type_u64, {0, 1, 9223372036854775808u, 9223372036854775809u}, {0, 1, 1, 0}},
      {core::element_type_u32,
       {0, 7, 2147483649u, 4294967252u, 4294967253u, 4294967295u},
       {0, 1, 1, 1, 0, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    // The rows have different lengths, so the node is declared with an unknown one.
    logistic_op node(input_of(r.type, ps("[?]")));
    const core::tensor_handle y = evaluate(node, r.type, {integer_tensor(r.type, {r.in.size()}, r.in)});
    for (std::size_t i = 0; i < r.in.size(); ++i) EXPECT_EQ(integer_at(y, i), r.out[i]) << r.in[i];
  }
}

TEST(LogisticOpTest, TypesAndErrors) {
  // Boolean is refused at construction, whereas i8 further down can be built but not evaluated.
  EXPECT_THROW(logistic_op(input_of(core::element_type_boolean, ps("[1]"))), core::general_error);
  logistic_op half(input_of(core::element_type_f16, ps("[1]")));
  EXPECT_TRUE(half.has_evaluate());
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
      evaluate(half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(0.0f)})}, &ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::f16_to_f32(got[0]), 0.5f);
  logistic_op bytes(input_of(core::element_type_i8, ps("[1]")));
  EXPECT_FALSE(bytes.has_evaluate());
  // The flag is true from the f16 run, so the evaluation itself must clear it.
  evaluate(bytes, core::element_type_i8, {integer_tensor(core::element_type_i8, {1}, {1})}, &ok);
  EXPECT_FALSE(ok);
  // The empty shape is a scalar, which holds one element.
  const core::tensor_handle one = tensor_of<float>(core::element_type_f32, {}, {1.0f});
  EXPECT_THROW(evaluate(half, core::element_type_f32, {one, one}), core::general_error);
  EXPECT_EQ(std::string(logistic_op::type_info().name), "sigmoid");
}

TEST(RectifyOpTest, Values) {
  const float nan_value = std::numeric_limits<float>::quiet_NaN();
  rectify_op node(input_of(core::element_type_f32, ps("[4]")));
  const std::vector<float> y = values_of<float>(
      evaluate(node, core::element_type_f32,
               {tensor_of<float>(core::element_type_f32, {4}, {-2.0f, -0.0f, 3.0f, nan_value})}));
  EXPECT_EQ(y[0], 0.0f);
  // EXPECT_EQ regards 0.0 and -0.0 as equal, so the sign bit has to be tested separately.
  EXPECT_FALSE(std::signbit(y[0]));
  EXPECT_TRUE(std::signbit(y[1]));
  EXPECT_EQ(y[2], 3.0f);
  EXPECT_TRUE(std::isnan(y[3]));

  rectify_op wide(input_of(core::element_type_i64, ps("[2]")));
  EXPECT_EQ(
      values_of<std::int64_t>(evaluate(wide, core::element_type_i64,
                                       {tensor_of<std::int64_t>(core::element_type_i64, {2}, {-5, 7})})),
      (std::vector<std::int64_t>{0, 7}));
  rectify_op narrow(input_of(core::element_type_i32, ps("[2]")));
  // The smallest i32 is written as a difference because 2147483648 does not fit in a 32-bit int
  // literal. It is a useful input since it has no positive counterpart.
  EXPECT_EQ(values_of<std::int32_t>(
                evaluate(narrow, core::element_type_i32,
                         {tensor_of<std::int32_t>(core::element_type_i32, {2}, {-2147483647 - 1, 9})})),
            (std::vector<std::int32_t>{0, 9}));
  rectify_op unsigned_node(input_of(core::element_type_u32, ps("[1]")));
  // The top bit is set here, so a signed comparison would wrongly see a negative number.
  EXPECT_EQ(integer_at(evaluate(unsigned_node, core::element_type_u32,
                                {integer_tensor(core::element_type_u32, {1}, {4294967295u})}),
                       0),
            4294967295u);
  rectify_op empty(input_of(core::element_type_f32, ps("[0,4]")));
  // A tensor without elements must still evaluate and keep its other dimension, 4.
  EXPECT_EQ(core::tensor_handle_shape(evaluate(empty, core::element_type_f32,
                                               {tensor_of<float>(core::element_type_f32, {0, 4}, {})})),
            (core::static_shape{0, 4}));
  EXPECT_THROW(rectify_op(input_of(core::element_type_boolean, ps("[1]"))), core::general_error);
  EXPECT_EQ(std::string(rectify_op::type_info().name), "relu");
}

TEST(TwoParameterActivationTest, Validation) {
  const auto f32 = core::element_type_f32;
  // The second and third inputs must be scalars. An unknown rank is accepted for the third, since
  // it may still turn out to be one, and the output follows the first input alone.
  two_parameter_activation_op node(input_of(f32, ps("[2,?]")), input_of(f32, ps("[]")),
                                   input_of(f32, ps("...")));
  EXPECT_EQ(core::partial_shape_to_text(node.output_partial_shape(0)), "[2,?]");
  EXPECT_EQ(node.output_element_type(0), f32);
  // Shape [1] holds one element but has rank 1, so it does not count as a scalar.
  EXPECT_THROW(two_parameter_activation_op(input_of(f32, ps("[2]")), input_of(f32, ps("[1]")),
                                           input_of(f32, ps("[]"))),
               core::general_error);
  EXPECT_THROW(two_parameter_activation_op(input_of(f32, ps("[2]")), input_of(f32, ps("[]")),
                                           input_of(f32, ps("[3]"))),
               core::general_error);
  // Element types must agree; f16 is not converted to match the f32 inputs.
  EXPECT_THROW(
      two_parameter_activation_op(input_of(f32, ps("[2]")), input_of(core::element_type_f16, ps("[]")),
                                  input_of(f32, ps("[]"))),
      core::general_error);
  // An unknown element type is refused as well, although an unknown rank is allowed.
  EXPECT_THROW(two_parameter_activation_op(input_of(f32, ps("[2]")), input_of(f32, ps("[]")),
                                           input_of(core::element_type_dynamic, ps("[]"))),
               core::general_error);
  const graph::node_ptr copy =
      node.clone_on_inputs({input_of(f32, ps("[5]")), input_of(f32, ps("[]")), input_of(f32, ps("[]"))});
  // The copy takes its shape from the new first input and keeps nothing of the old [2,?].
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[5]");
  EXPECT_THROW(node.clone_on_inputs({input_of(f32, ps("[5]"))}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
