// For every element type, the math family's `has_evaluate` answers and their host evaluation
// agree: a type is evaluated exactly when it is reported (the inverse trigonometric and hyperbolic
// operations also evaluate bf16 without reporting it).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/ops/bitwise/arithmetic_shift_right_op.hpp"
#include "inferium/ops/bitwise/shift_left_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/cosine_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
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

// The functions hide the concrete class, so operations with unrelated types can share one table
// and one loop. The flag marks the rows where bf16 evaluates although `has_evaluate` denies it.
struct unary_row {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&)> make;
  std::function<bool(const graph::node_base&)> has_evaluate;
  bool evaluates_bf16_unreported;
};

// Op is known here and nowhere later, so both lambdas are created at this point. The cast to a
// reference throws std::bad_cast if a row is ever paired with a node of another class, instead of
// giving a wrong answer.
template <typename Op>
unary_row unary(const char* name, bool bf16_unreported = false) {
  return {name, [](const graph::output_port& p) { return std::make_shared<Op>(p); },
          [](const graph::node_base& n) { return dynamic_cast<const Op&>(n).has_evaluate(); },
          bf16_unreported};
}

// One element of value 1 of the type (whole numbers of every type hold it).
core::tensor_handle one_of(core::element_type type, std::uint64_t count) {
  // The tensor is filled with raw bits, so each floating type needs its own pattern of 1.0: the
  // exponent bias in the exponent field and a zero mantissa. For f16 that is 15 << 10 = 0x3c00,
  // and the bf16 pattern is the upper half of the f32 one. Other types take the integer 1.
  const std::uint64_t pattern = type == core::element_type_f32    ? 0x3f800000u
                                : type == core::element_type_f64  ? 0x3ff0000000000000u
                                : type == core::element_type_f16  ? 0x3c00u
                                : type == core::element_type_bf16 ? 0x3f80u
                                                                  : 1u;
  return testing::integer_tensor(type, {count}, std::vector<std::uint64_t>(count, pattern));
}

TEST(MathTypeLists, OneInputClassesEvaluateWhatTheyReport) {
  const unary_row rows[] = {
      unary<ceiling_op>("ceiling"),
      unary<floor_op>("floor"),
      unary<absolute_value_op>("abs"),
      unary<cosine_op>("cos"),
      unary<unary_math_routine_op>("cosh"),
      unary<error_function_op>("erf"),
      unary<exponential_op>("exp"),
      unary<inverse_circular_op_a>("acos", true),
      unary<inverse_circular_op_b>("asin", true),
      unary<inverse_tangent_op>("atan", true),
      unary<inverse_hyperbolic_op_a>("acosh", true),
      unary<inverse_hyperbolic_op_b>("asinh", true),
      unary<inverse_hyperbolic_tangent_op>("atanh", true),
  };
  for (const unary_row& r : rows) {
    // Walking the type codes instead of a written list means that a newly added element type is
    // checked without touching this test.
    for (std::int32_t code = 2; code < core::element_type_code_count; ++code) {
      const core::element_type type(code);
      // Types that do not fill whole bytes, and strings, are skipped because `one_of` does not
      // build tensors for them.
      if (core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string) continue;
      graph::node_ptr node;
      // A class may refuse an element type by throwing from its constructor. Such a type has no
      // node to ask or evaluate, so it is passed over and not counted as a failure.
      try {
        node = r.make(testing::input_of(type, core::partial_shape_from_lengths({2})));
      } catch (const std::exception&) {
        continue;  // not accepted at all
      }
      const bool reported = r.has_evaluate(*node);
      bool ok = false;
      // The output is ignored; what counts is whether evaluation reported success through `ok`.
      testing::evaluate(*node, type, {one_of(type, 2)}, &ok);
      if (r.evaluates_bf16_unreported && type == core::element_type_bf16) {
        EXPECT_FALSE(reported) << r.name;
        EXPECT_TRUE(ok) << r.name;
      } else {
        // Equality checks both directions: a type reported but not evaluated fails, and so does
        // one evaluated without being reported.
        EXPECT_EQ(ok, reported) << r.name << " " << type;
      }
    }
  }
}

// The two-input counterpart of the row above. It has no bf16 flag, so these classes must match
// their report for each type tried.
struct binary_row {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&)> make;
  std::function<bool(const graph::node_base&)> has_evaluate;
};

template <typename Op>
binary_row binary(const char* name) {
  return {name,
          [](const graph::output_port& a, const graph::output_port& b) { return std::make_shared<Op>(a, b); },
          [](const graph::node_base& n) { return dynamic_cast<const Op&>(n).has_evaluate(); }};
}

TEST(MathTypeLists, TwoInputClassesEvaluateWhatTheyReport) {
  const binary_row rows[] = {binary<floor_modulo_op>("floor_mod"), binary<shift_left_op>("shift_left"),
                             binary<arithmetic_shift_right_op>("shift_right")};
  for (const binary_row& r : rows) {
    for (std::int32_t code = 2; code < core::element_type_code_count; ++code) {
      const core::element_type type(code);
      if (core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string) continue;
      graph::node_ptr node;
      try {
        // Lengths 2 and 1 make the second input broadcast over the first, so a class that handles
        // equal shapes alone would not pass.
        node = r.make(testing::input_of(type, core::partial_shape_from_lengths({2})),
                      testing::input_of(type, core::partial_shape_from_lengths({1})));
      } catch (const std::exception&) {
        continue;
      }
      bool ok = false;
      // The second operand is 1 in every type, which is a nonzero divisor for the modulo and a
      // shift count below the width of each type.
      testing::evaluate(*node, type, {one_of(type, 2), one_of(type, 1)}, &ok);
      EXPECT_EQ(ok, r.has_evaluate(*node)) << r.name << " " << type;
    }
  }
}

}  // namespace
}  // namespace inferium::ops
