/*
 * Checks the nodes that produce start, start + step, and so on up to but excluding stop, from
 * three rank-zero inputs. A node built on constants has its length settled at construction, so
 * shape checks and many refusals need no evaluation. Feeding tensors to the same node then
 * exercises the value path, which repeats the checks on what it is given. The typed factory takes
 * the output element type as an extra argument and treats a zero step differently from the untyped
 * one.
 */
#include "inferium/ops/shape/arithmetic_sequence_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// Builds a rank-zero constant and returns its port. No shared pointer to the node stays here, so
// the port has to keep the node alive. T must be the storage type of `type`, since the value goes
// in by address; the boolean cases therefore pass std::uint8_t.
template <typename T>
graph::output_port scalar(core::element_type type, T value) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{}, &value)->output_port(0);
}

// The evaluation-time counterpart of scalar(): an empty shape with one element.
template <typename T>
core::tensor_handle scalar_tensor(core::element_type type, T value) {
  return tensor_of<T>(type, {}, {value});
}

// The length is (stop - start) / step rounded up, and 0 when that is negative. For 0, 10, 3 it is
// 3.33, so 4 values; for 5, 1, -2 it is exactly 2, so 5 and 3 with the stop left out; for 5, 1, 1
// it is -4, so nothing.
TEST(ArithmeticSequenceOpsTest, LengthsAndValues) {
  struct row {
    double start, stop, step;
    std::vector<double> expected;
  };
  const row rows[] = {
      {0, 10, 3, {0, 3, 6, 9}},         {5, 1, 1, {}}, {5, 1, -2, {5, 3}},
      {0.5, 2.0, 0.5, {0.5, 1.0, 1.5}}, {0, 0, 1, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.start);
    const core::element_type f32 = core::element_type_f32;
    auto node = make_arithmetic_sequence_op(scalar(f32, static_cast<float>(r.start)),
                                            scalar(f32, static_cast<float>(r.stop)),
                                            scalar(f32, static_cast<float>(r.step)));
    // Read before evaluation: the constants alone must have fixed the length.
    EXPECT_EQ(node->output_static_shape(0), (core::static_shape{r.expected.size()}));
    const core::tensor_handle out = evaluate(
        *node, f32,
        {scalar_tensor(f32, static_cast<float>(r.start)), scalar_tensor(f32, static_cast<float>(r.stop)),
         scalar_tensor(f32, static_cast<float>(r.step))});
    const std::vector<float> got = values_of<float>(out);
    // Must stop the test on a mismatch, because the loop below indexes the expected values by the
    // size of the result.
    ASSERT_EQ(got.size(), r.expected.size());
    // Exact comparison holds because small integers and multiples of 0.5 have exact binary forms.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<float>(r.expected[i]));
  }
}

TEST(ArithmeticSequenceOpsTest, ChecksAndZeroSteps) {
  const core::element_type i64 = core::element_type_i64;
  EXPECT_THROW(make_arithmetic_sequence_op(scalar<std::int64_t>(i64, 0), scalar<std::int64_t>(i64, 4),
                                           scalar<std::int64_t>(i64, 0)),
               core::general_error);
  // The same 0, 4, 0 that the untyped factory has just refused: the typed one accepts it and
  // yields length 0.
  auto typed = make_arithmetic_sequence_typed_op(scalar<std::int64_t>(i64, 0), scalar<std::int64_t>(i64, 4),
                                                 scalar<std::int64_t>(i64, 0), core::element_type_i32);
  EXPECT_EQ(typed->output_static_shape(0), (core::static_shape{0}));
  // Shape [1] holds a single element too, but its rank is one, and the inputs must have rank zero.
  auto start =
      std::make_shared<graph::constant_node>(i64, core::static_shape{1}, std::vector<std::int64_t>{0});
  EXPECT_THROW(make_arithmetic_sequence_op(start->output_port(0), scalar<std::int64_t>(i64, 4),
                                           scalar<std::int64_t>(i64, 1)),
               core::general_error);
  const core::element_type f32 = core::element_type_f32;
  // The constants are visible at construction, so a NaN or an infinite stop fails there, before a
  // length is derived from it.
  EXPECT_THROW(make_arithmetic_sequence_typed_op(scalar(f32, std::nanf("")), scalar(f32, 1.0f),
                                                 scalar(f32, 1.0f), f32),
               core::general_error);
  EXPECT_THROW(
      make_arithmetic_sequence_typed_op(scalar(f32, 0.0f), scalar(f32, INFINITY), scalar(f32, 1.0f), f32),
      core::general_error);
  EXPECT_THROW(make_arithmetic_sequence_op(scalar<std::uint8_t>(core::element_type_boolean, 0),
                                           scalar<std::uint8_t>(core::element_type_boolean, 1),
                                           scalar<std::uint8_t>(core::element_type_boolean, 1)),
               core::general_error);
  // A count beyond the largest length is rejected rather than wrapped to a small one.
  const core::element_type f64 = core::element_type_f64;
  // 10^12 would fit a 64-bit integer, so the limit on lengths is what refuses it.
  EXPECT_THROW(make_arithmetic_sequence_typed_op(scalar(f64, 0.0), scalar(f64, 1e12), scalar(f64, 1.0), f64),
               core::general_error);
  // Evaluation checks the values it is given too.
  auto open = make_arithmetic_sequence_op(input_of(f32, core::partial_shape_from_text("[]")),
                                          input_of(f32, core::partial_shape_from_text("[]")),
                                          input_of(f32, core::partial_shape_from_text("[]")));
  // Without values the rank is still known to be one; the length alone stays open.
  EXPECT_EQ(core::partial_shape_to_text(open->output_partial_shape(0)), "[?]");
  // Construction had no values to look at, so the NaN stop can first be caught here.
  EXPECT_THROW(
      evaluate(*open, f32, {scalar_tensor(f32, 0.0f), scalar_tensor(f32, NAN), scalar_tensor(f32, 1.0f)}),
      core::general_error);
}

TEST(ArithmeticSequenceOpsTest, TypedIntegersWrapAround) {
  const core::element_type f32 = core::element_type_f32;
  // The length comes from the f32 inputs, (140 - 120) / 5 = 4, and not from i8 values, which could
  // not hold the stop of 140.
  auto node = make_arithmetic_sequence_typed_op(scalar(f32, 120.0f), scalar(f32, 140.0f), scalar(f32, 5.0f),
                                                core::element_type_i8);
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i8,
               {scalar_tensor(f32, 120.0f), scalar_tensor(f32, 140.0f), scalar_tensor(f32, 5.0f)});
  // The third and fourth values are 130 and 135, which wrap to 130 - 256 = -126 and 135 - 256 =
  // -121.
  EXPECT_EQ(values_of<std::int8_t>(out), (std::vector<std::int8_t>{120, 125, -126, -121}));
  auto wide = make_arithmetic_sequence_typed_op(scalar(f32, -2.0f), scalar(f32, 1.0f), scalar(f32, 1.0f),
                                                core::element_type_u64);
  const core::tensor_handle u =
      evaluate(*wide, core::element_type_u64,
               {scalar_tensor(f32, -2.0f), scalar_tensor(f32, 1.0f), scalar_tensor(f32, 1.0f)});
  // -2 and -1 wrap to 2^64 - 2 and 2^64 - 1, written here as the complements of 1 and 0.
  EXPECT_EQ(values_of<std::uint64_t>(u),
            (std::vector<std::uint64_t>{~std::uint64_t{1}, ~std::uint64_t{0}, 0}));
}

// With start 0 and step 1 the length equals the stop value, so a symbol standing for that value
// can also stand for the output dimension.
TEST(ArithmeticSequenceOpsTest, LengthTakesTheStopSymbol) {
  const core::element_type i64 = core::element_type_i64;
  auto stop = graph::make_graph_input_node(i64, core::partial_shape_from_text("[]"));
  const core::symbol_ref s = std::make_shared<core::symbol_node>();
  // One symbol for the one element of the scalar. It is attached before the node is built, as the
  // output shape is read with no further validation call.
  stop->output_descriptor(0).set_value_symbols({s});
  auto node = make_arithmetic_sequence_op(scalar<std::int64_t>(i64, 0), stop->output_port(0),
                                          scalar<std::int64_t>(i64, 1));
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(node->output_partial_shape(0), 0)), s);
}

}  // namespace
}  // namespace inferium::ops
