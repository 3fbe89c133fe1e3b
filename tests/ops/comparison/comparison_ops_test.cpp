/*
 * Evaluates less, equality and the logical and/or operations on small host tensors and compares
 * the result bytes with expectations computed in plain C++ or worked by hand. The exhaustive tests
 * shape one value list as a column and again as a row, so broadcasting produces an n by n table in
 * which cell i * n + j belongs to pair (i, j). Operation objects are reused between checks, and a
 * broadcast spec set on one stays in force until the next set_broadcast_spec call. Further tests
 * build graph nodes without tensor data to check inferred types and shapes, and the last group
 * attaches value bounds to inputs and asks equality what is certain and what is possible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/half_reference.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using core::broadcast_kind;

// Values at the edges of the one, two, four and eight byte widths. Distinct patterns can become
// equal once cut to a narrower type: 0x7f and 0x17f share the low byte 0x7f, and 0x100000000
// becomes 0 in four bytes. The expectations therefore reduce each pattern to the width of the type
// before comparing.
const std::vector<std::uint64_t> integer_patterns = {0,
                                                     1,
                                                     2,
                                                     0x7f,
                                                     0x80,
                                                     0xff,
                                                     0x17f,
                                                     0x7fff,
                                                     0x8000,
                                                     0xffff,
                                                     0x7fffffff,
                                                     0x80000000,
                                                     0xffffffff,
                                                     0x100000000ull,
                                                     0x8000000000000000ull,
                                                     0xffffffffffffffffull};

// Reads the low bytes of a pattern as a two's complement number. Flipping the sign bit and then
// subtracting its weight maps the upper half of the range to negatives. With one byte, 0xff
// becomes 0x7f, and 127 - 128 = -1; 0x80 becomes 0, and 0 - 128 = -128; 0x7f becomes 0xff, and 255
// - 128 = 127.
std::int64_t sign_extended(std::uint64_t pattern, std::size_t bytes) {
  // At full width the cast is already the answer. The subtraction below would overflow there for
  // 0x8000000000000000, since it would compute 0 minus the smallest 64-bit integer.
  if (bytes == 8) return static_cast<std::int64_t>(pattern);
  const std::uint64_t sign = 1ull << (8 * bytes - 1);
  const std::uint64_t masked = pattern & ((sign << 1) - 1);
  return static_cast<std::int64_t>(masked ^ sign) - static_cast<std::int64_t>(sign);
}

// Keeps the low bytes of a pattern as an unsigned number, so masked(0x17f, 1) is 0x7f. Eight bytes
// must bypass the mask, because shifting a 64-bit value by 64 is undefined.
std::uint64_t masked(std::uint64_t pattern, std::size_t bytes) {
  return bytes == 8 ? pattern : pattern & ((1ull << (8 * bytes)) - 1);
}

// Builds the expected byte for each pair from masked or sign_extended, independently of the
// operations under test. Equality needs only the masked bits, while less also depends on whether
// the type is signed.
TEST(ComparisonOpsTest, IntegerLessAndEqualForEveryPair) {
  const std::size_t n = integer_patterns.size();
  const less_op less;
  const equality_op equal;
  // Booleans are compared by less as signed bytes.
  const std::int32_t less_codes[] = {2, 10, 11, 19, 20};
  // Equality covers more types than less: each code in less_codes appears here too, along with
  // four others.
  const std::int32_t equal_codes[] = {2, 8, 17, 9, 18, 10, 19, 11, 20};
  for (int which = 0; which < 2; ++which) {
    // Both branches yield a temporary vector. Binding it to a const reference extends its lifetime
    // to the end of this loop pass, so iterating over codes below is valid.
    const auto& codes = which == 0
                            ? std::vector<std::int32_t>(std::begin(less_codes), std::end(less_codes))
                            : std::vector<std::int32_t>(std::begin(equal_codes), std::end(equal_codes));
    for (std::int32_t code : codes) {
      const core::element_type type(code);
      const std::size_t bytes = core::element_type_byte_size(type);
      // Affects only the less expectation. A code used by less that is missing here is compared as
      // unsigned.
      const bool is_signed = code == 2 || code == 8 || code == 9 || code == 10 || code == 11;
      // Puts the operation and type into each failure message; the innermost assertion prints only
      // the two patterns.
      SCOPED_TRACE(std::string(which == 0 ? "less " : "equal ") + core::element_type_name(type));
      // Shapes {n, 1} and {1, n} broadcast to {n, n}: the row index i selects from the first input
      // and the column index j from the second.
      const graph::tensor_list inputs{testing::integer_tensor(type, {n, 1}, integer_patterns),
                                      integer_tensor(type, {1, n}, integer_patterns)};
      const core::tensor_handle out = which == 0 ? testing::evaluate(less, core::element_type_boolean, inputs)
                                                 : evaluate(equal, core::element_type_boolean, inputs);
      const std::vector<std::uint8_t> got = testing::values_of<std::uint8_t>(out);
      // Has to be fatal, since the loops below index got up to n * n - 1.
      ASSERT_EQ(got.size(), n * n);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          const std::uint64_t x = integer_patterns[i], y = integer_patterns[j];
          bool expected;
          if (which == 1) {
            expected = masked(x, bytes) == masked(y, bytes);
          } else if (is_signed) {
            // For a four-byte signed type, 0x80000000 is -2147483648 and so is less than
            // 0x7fffffff.
            expected = sign_extended(x, bytes) < sign_extended(y, bytes);
          } else {
            // For a four-byte unsigned type the same pair is 2147483648 against 2147483647, so the
            // answer turns to false.
            expected = masked(x, bytes) < masked(y, bytes);
          }
          ASSERT_EQ(got[i * n + j], expected ? 1 : 0) << x << ", " << y;
        }
      }
    }
  }
}

// Runs f32 through both operations and f64 through equality. The expectation comes from list
// positions rather than from comparing the floats again.
TEST(ComparisonOpsTest, FloatsCompareByIeeeRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // After the NaN the list ascends, and the position tests below rely on that and on the fixed
  // places of the NaN and the zeros. 1.0e-45f rounds to the smallest subnormal, so a kernel that
  // flushed subnormals to zero would wrongly call it equal to the zeros at indices 3 and 4.
  const std::vector<float> values = {nan, -inf, -1.5f, -0.0f, 0.0f, 1.0e-45f, 2.0f, inf};
  const std::size_t n = values.size();
  const less_op less;
  const equality_op equal;
  // The second input has rank one here, so it also checks that a shorter shape is lined up with
  // the trailing axis.
  const graph::tensor_list inputs{testing::tensor_of(core::element_type_f32, {n, 1}, values),
                                  tensor_of(core::element_type_f32, {n}, values)};
  const auto lt =
      testing::values_of<std::uint8_t>(testing::evaluate(less, core::element_type_boolean, inputs));
  const auto eq = values_of<std::uint8_t>(evaluate(equal, core::element_type_boolean, inputs));
  // Widening float to double is exact and keeps NaN, infinities and the sign of zero, so one
  // expectation table serves both widths.
  std::vector<double> dv(values.begin(), values.end());
  const auto eq64 = values_of<std::uint8_t>(
      evaluate(equal, core::element_type_boolean,
               {tensor_of(core::element_type_f64, {n, 1}, dv), tensor_of(core::element_type_f64, {n}, dv)}));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Ordered by position, except NaN (index 0, unordered) and the two zeros (indices 3, 4).
      const bool unordered = i == 0 || j == 0;
      // Negative and positive zero are equal although their bits differ, and neither is less than
      // the other.
      const bool zeros = (i == 3 || i == 4) && (j == 3 || j == 4);
      // The unordered test also covers i == j == 0: a NaN is not equal even to itself.
      const bool expect_eq = !unordered && (i == j || zeros);
      // For example, (1, 2) is -inf against -1.5 and gives 1, while (3, 4) is -0 against +0 and
      // gives 0 although 3 < 4.
      const bool expect_lt = !unordered && !zeros && i < j;
      EXPECT_EQ(lt[i * n + j], expect_lt ? 1 : 0) << i << ", " << j;
      EXPECT_EQ(eq[i * n + j], expect_eq ? 1 : 0) << i << ", " << j;
      EXPECT_EQ(eq64[i * n + j], expect_eq ? 1 : 0) << i << ", " << j;
    }
  }
}

// Changes the spec on the same operation object before each group, so these checks also show that
// evaluation follows the current spec.
TEST(ComparisonOpsTest, BroadcastKindsAndHandWorkedCases) {
  less_op less;
  // Equal shapes are paired element by element: 1 < 2 gives 1, 2 < 2 gives 0, and NaN < 0 gives 0.
  less.set_broadcast_spec({broadcast_kind::none, 0});
  const float nan = std::nanf("");
  EXPECT_EQ(
      values_of<std::uint8_t>(evaluate(less, core::element_type_boolean,
                                       {testing::tensor_of<float>(core::element_type_f32, {3}, {1, 2, nan}),
                                        tensor_of<float>(core::element_type_f32, {3}, {2, 2, 0})})),
      (std::vector<std::uint8_t>{1, 0, 0}));
  // Axis -1 lines the shorter input up with the last axis, so each row meets the whole second
  // input. In the i32 case only 1 < 4 holds. In the boolean case the second row starts with 0xff,
  // which reads as -1, and -1 < 1 gives the third result 1; read as unsigned 255 it would give 0.
  less.set_broadcast_spec({broadcast_kind::axis_aligned, -1});
  const core::tensor_handle rows =
      testing::evaluate(less, core::element_type_boolean,
                        {testing::tensor_of<std::int32_t>(core::element_type_i32, {2, 3}, {1, 5, 9, 4, 4, 4}),
                         testing::tensor_of<std::int32_t>(core::element_type_i32, {3}, {4, 4, 4})});
  EXPECT_EQ(values_of<std::uint8_t>(rows), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0}));
  // Booleans under the axis kind go through the one-byte kernel as signed bytes.
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(less, core::element_type_boolean,
                         {tensor_of<std::uint8_t>(core::element_type_boolean, {2, 2}, {0, 1, 0xff, 1}),
                          tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0})})),
            (std::vector<std::uint8_t>{1, 0, 1, 0}));

  equality_op equal;
  // Axis 0 ties each element of the second input to a whole row: row {1, 0} is compared with 1 and
  // gives 1, 0, and row {0, 0} is compared with 0 and gives 1, 1. Trailing alignment would give 1,
  // 1, 0, 1 instead, so the expected bytes tell the two alignments apart.
  equal.set_broadcast_spec({broadcast_kind::axis_aligned, 0});
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(equal, core::element_type_boolean,
                         {tensor_of<std::uint8_t>(core::element_type_boolean, {2, 2}, {1, 0, 0, 0}),
                          tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0})})),
            (std::vector<std::uint8_t>{1, 0, 1, 1}));
  equal.set_broadcast_spec({broadcast_kind::none, 0});
  EXPECT_EQ(
      values_of<std::uint8_t>(evaluate(equal, core::element_type_boolean,
                                       {tensor_of<std::int16_t>(core::element_type_i16, {3}, {-1, 7, 0}),
                                        tensor_of<std::int16_t>(core::element_type_i16, {3}, {-1, 8, 0})})),
      (std::vector<std::uint8_t>{1, 0, 1}));
}

// The half tensors below are filled with raw 16-bit words, so float literals are converted here
// first.
std::uint16_t half_bits(float v) { return compiler_half_bits(v); }

// Evaluates with the extra ok argument, which receives whether the evaluation succeeded, and then
// checks that has_evaluate agrees on nodes that carry no data.
TEST(ComparisonOpsTest, HalfPrecisionThroughPromotionAndRefusedTypes) {
  // The pairs are 1 against 1, -2 against 3 and 0.5 against 0.25. Comparing the raw words as
  // unsigned numbers would get the middle pair wrong, because the sign bit makes the word of -2
  // the larger one.
  const std::vector<std::uint16_t> a{half_bits(1.0f), half_bits(-2.0f), half_bits(0.5f)};
  const std::vector<std::uint16_t> b{half_bits(1.0f), half_bits(3.0f), half_bits(0.25f)};
  const graph::tensor_list halves{testing::tensor_of(core::element_type_f16, {3}, a),
                                  tensor_of(core::element_type_f16, {3}, b)};
  bool ok = false;
  EXPECT_EQ(
      testing::values_of<std::uint8_t>(testing::evaluate(less_op(), core::element_type_boolean, halves, &ok)),
      (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(testing::values_of<std::uint8_t>(
                testing::evaluate(equality_op(), core::element_type_boolean, halves, &ok)),
            (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_TRUE(ok);

  // Less has no kernel for 64-bit floats or 8-bit integers and no promotion for them.
  evaluate(less_op(), core::element_type_boolean,
           {tensor_of<double>(core::element_type_f64, {1}, {1}),
            tensor_of<double>(core::element_type_f64, {1}, {2})},
           &ok);
  // The flag was last expected to be true, so this also shows that a refused evaluation writes
  // false into it.
  EXPECT_FALSE(ok);
  evaluate(less_op(), core::element_type_boolean,
           {tensor_of<std::int8_t>(core::element_type_i8, {1}, {1}),
            tensor_of<std::int8_t>(core::element_type_i8, {1}, {2})},
           &ok);
  EXPECT_FALSE(ok);
  const auto shape = core::partial_shape_from_text("[2]");
  // The answer depends on the element type of the inputs: f64 is refused by less, just as the
  // evaluation above failed, while f16 is accepted.
  EXPECT_FALSE(make_less_op(input_of(core::element_type_f64, shape), input_of(core::element_type_f64, shape))
                   ->has_evaluate());
  EXPECT_TRUE(make_less_op(input_of(core::element_type_f16, shape), input_of(core::element_type_f16, shape))
                  ->has_evaluate());
  EXPECT_TRUE(make_equality_op_with_spec(input_of(core::element_type_bf16, shape),
                                         input_of(core::element_type_bf16, shape))
                  ->has_evaluate());
}

// Works on inferred types and shapes only; no operation is evaluated here.
TEST(ComparisonOpsTest, OutputInferenceOfComparisonAndLogicalBases) {
  const auto shape = [](const char* t) { return core::partial_shape_from_text(t); };
  // Strings serve as an input type whose result is still boolean. Shape [2,1] against [3]
  // broadcasts to [2,3].
  const auto strings =
      ops::make_equality_op_with_spec(testing::input_of(core::element_type_string, shape("[2,1]")),
                                      input_of(core::element_type_string, shape("[3]")));
  EXPECT_EQ(strings->output_element_type(0), core::element_type_boolean);
  EXPECT_EQ(core::partial_shape_to_text(strings->output_partial_shape(0)), "[2,3]");
  EXPECT_TRUE(strings->node_type_info().is_castable(ops::comparison_binary_op_base::type_info()));

  // A dynamic element type is accepted next to a boolean one, and the output is boolean all the
  // same.
  const auto logical = ops::make_logical_or_op(input_of(core::element_type_dynamic, shape("[2]")),
                                               input_of(core::element_type_boolean, shape("[2]")));
  EXPECT_EQ(logical->output_element_type(0), core::element_type_boolean);
  // Booleans are handled as bytes in these tests, yet u8 inputs are refused: the check is on the
  // element type, not on its size. It happens on construction, before any evaluation.
  EXPECT_THROW(ops::make_logical_and_op(input_of(core::element_type_u8, shape("[2]")),
                                        input_of(core::element_type_u8, shape("[2]"))),
               core::general_error);
  EXPECT_THROW(ops::make_logical_and_op(input_of(core::element_type_f32, shape("[2]")),
                                        input_of(core::element_type_f32, shape("[2]"))),
               core::general_error);
  EXPECT_EQ(ops::logical_and_op().get_broadcast_spec(),
            (core::broadcast_spec{broadcast_kind::right_aligned, 0}));

  // The clone infers its output again from the new inputs: [4] against [1] gives [4], not the [2]
  // of the node it was cloned from.
  const auto copy = logical->clone_on_inputs({input_of(core::element_type_boolean, shape("[4]")),
                                              input_of(core::element_type_boolean, shape("[1]"))});
  EXPECT_TRUE(copy->node_type_info().is_castable(ops::logical_binary_op_base::type_info()));
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[4]");
}

// Treats a nonzero byte as true and expects results of exactly 0 or 1. The values 1 and 2 matter
// because they share no bit: a bitwise and would give 0 where the logical one gives 1.
TEST(LogicalOpsTest, AndOrOverBytesForEveryKind) {
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  const std::size_t n = bytes.size();
  ops::logical_and_op land;
  ops::logical_or_op lor;
  const graph::tensor_list pairs{tensor_of(core::element_type_boolean, {n, 1}, bytes),
                                 tensor_of(core::element_type_boolean, {n}, bytes)};
  const auto a = testing::values_of<std::uint8_t>(testing::evaluate(land, core::element_type_boolean, pairs));
  const auto o = values_of<std::uint8_t>(evaluate(lor, core::element_type_boolean, pairs));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(a[i * n + j], (bytes[i] != 0 && bytes[j] != 0) ? 1 : 0);
      EXPECT_EQ(o[i * n + j], (bytes[i] != 0 || bytes[j] != 0) ? 1 : 0);
    }
  }
  // Pairs {1, 0, 2} with {1, 1, 3} for the and, giving 1, 0, 1; the bytes 2 and 3 count as true
  // and the result is 1.
  land.set_broadcast_spec({broadcast_kind::none, 0});
  lor.set_broadcast_spec({broadcast_kind::none, 0});
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(land, core::element_type_boolean,
                         {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {1, 0, 2}),
                          tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {1, 1, 3})})),
            (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(lor, core::element_type_boolean,
                         {tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {1, 0, 0}),
                          tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {0, 0, 2})})),
            (std::vector<std::uint8_t>{1, 0, 1}));
  // Each element of the second input covers one row: {0, 0} or 1 gives 1, 1, and {0, 1} or 0 gives
  // 0, 1.
  lor.set_broadcast_spec({broadcast_kind::axis_aligned, 0});
  EXPECT_EQ(values_of<std::uint8_t>(
                evaluate(lor, core::element_type_boolean,
                         {tensor_of<std::uint8_t>(core::element_type_boolean, {2, 2}, {0, 0, 0, 1}),
                          tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0})})),
            (std::vector<std::uint8_t>{1, 1, 0, 1}));

  // Only boolean inputs evaluate; exactly one output tensor.
  bool ok = true;
  evaluate(lor, core::element_type_boolean,
           {tensor_of<float>(core::element_type_f32, {1}, {1}),
            tensor_of<float>(core::element_type_f32, {1}, {1})},
           &ok);
  EXPECT_FALSE(ok);
  // Two output tensors for a single-output operation raise an error, unlike an unsupported input
  // type, which is reported through a false result.
  graph::tensor_list two{tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {0}),
                         tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {0})};
  EXPECT_THROW(lor.evaluate_on_host(two, pairs), core::general_error);
  const auto shape = core::partial_shape_from_text("[2]");
  EXPECT_TRUE(make_logical_or_op(input_of(core::element_type_boolean, shape),
                                 input_of(core::element_type_boolean, shape))
                  ->has_evaluate());
  // Dynamic inputs can be used to build the node, but has_evaluate stays false while the element
  // type is not known to be boolean.
  EXPECT_FALSE(make_logical_and_op(input_of(core::element_type_dynamic, shape),
                                   input_of(core::element_type_dynamic, shape))
                   ->has_evaluate());
}

// Covers two ends of evaluation: a result without elements, which counts as success, and a
// broadcast kind that cannot be evaluated, which counts as failure.
TEST(LogicalOpsTest, EmptyBroadcastAndUnknownKind) {
  bool ok = false;
  const core::tensor_handle out =
      evaluate(equality_op(), core::element_type_boolean,
               {tensor_of<std::int32_t>(core::element_type_i32, {0, 3}, {}),
                tensor_of<std::int32_t>(core::element_type_i32, {1, 3}, {1, 2, 3})},
               &ok);
  // The length 1 stretches to 0 rather than the other way round, so {0, 3} against {1, 3} gives
  // {0, 3}.
  EXPECT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{0, 3}));
  ops::logical_and_op land;
  // The kind is forced from -1 by a cast. Evaluation is expected to report false for it even
  // though the shapes and types match.
  land.set_broadcast_spec({static_cast<broadcast_kind>(-1), 0});
  testing::evaluate(land, core::element_type_boolean,
                    {testing::tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {1}),
                     tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {1})},
                    &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// A graph input of i32 [2] whose output carries the given bounds (the same tensor twice for an
// exactly known value).
std::shared_ptr<graph::graph_input_node> bounded(const std::vector<std::int32_t>& lower,
                                                 const std::vector<std::int32_t>& upper) {
  // The first value tensor of the descriptor holds the lower bound and the second the upper bound.
  // The bounds are attached to the output, where an operation connected to this port can find
  // them.
  auto node = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[2]"));
  const core::tensor_handle l = testing::tensor_of(core::element_type_i32, {2}, lower);
  node->output_descriptor(0).set_value_tensor_1(l);
  // Shares one handle when the bounds agree in all elements. If only some agree, as in {6, 0} and
  // {6, 1}, two tensors are stored, and the third row below relies on that.
  node->output_descriptor(0).set_value_tensor_2(
      lower == upper ? l : tensor_of(core::element_type_i32, {2}, upper));
  return node;
}

// The lower result is 1 only where both intervals are the same single value, and the upper result
// is 0 only where the intervals do not overlap. So 5 against [3, 7] gives lower 0 and upper 1,
// while [1, 2] against [3, 4] gives 0 for both.
TEST(EqualityBoundsTest, LowerWhereCertainUpperWherePossible) {
  struct row {
    std::vector<std::int32_t> l0, u0, l1, u1;
    std::vector<std::uint8_t> lower, upper;
  };
  // Columns are the bounds of the first input, the bounds of the second, then the expected lower
  // and upper results. In the last row, element 1 is 0 against [0, 1]: equality is possible but
  // not certain, hence 0 and 1.
  const row rows[] = {
      // Element 0: 5 against [3, 7]; element 1: [1, 2] against [3, 4].
      {{5, 1}, {5, 2}, {3, 3}, {7, 4}, {0, 0}, {1, 0}},
      // Both exact: the plain comparison.
      {{4, 9}, {4, 9}, {4, 8}, {4, 8}, {1, 0}, {1, 0}},
      // Exact 6 against an interval that is exactly 6 as well, but not shared: still certain.
      {{6, 0}, {6, 0}, {6, 0}, {6, 1}, {1, 0}, {1, 1}},
  };
  for (const row& r : rows) {
    const auto a = bounded(r.l0, r.u0);
    const auto b = bounded(r.l1, r.u1);
    const auto equal = make_equality_op_with_spec(a->output_port(0), b->output_port(0));
    // The tensors supply type and shape and are filled by the compute calls. Lower and upper use
    // separate lists, so neither result can hide the other.
    graph::tensor_list lower{testing::tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {})};
    graph::tensor_list upper{tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {})};
    ASSERT_TRUE(equal->compute_lower_values(lower));
    ASSERT_TRUE(equal->compute_upper_values(upper));
    EXPECT_EQ(testing::values_of<std::uint8_t>(lower[0]), r.lower);
    EXPECT_EQ(testing::values_of<std::uint8_t>(upper[0]), r.upper);
  }
  // Without bounds nothing is known.
  const auto plain = make_equality_op_with_spec(
      testing::input_of(core::element_type_i32, core::partial_shape_from_text("[2]")),
      testing::input_of(core::element_type_i32, core::partial_shape_from_text("[2]")));
  // These inputs carry no bounds, so both calls must return false rather than offer the widest
  // answer of 0 and 1.
  graph::tensor_list out{testing::tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {})};
  EXPECT_FALSE(plain->compute_lower_values(out));
  EXPECT_FALSE(plain->compute_upper_values(out));
}

}  // namespace
}  // namespace inferium::ops
