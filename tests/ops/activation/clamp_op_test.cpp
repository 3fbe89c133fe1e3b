/*
 * Evaluates clamp nodes on the host and compares the results with values worked out separately.
 * Integer types are checked against a reference that rounds the bounds inward and saturates them
 * to the type, while f32 and f16 are checked against literal values. Other tests cover ranges and
 * inputs that must be refused, either when the node is built or when it is evaluated. The last one
 * takes a node from its default factory through attributes, inputs and validation to a working
 * clone.
 */
#include "inferium/ops/activation/clamp_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// Reference: the bounds computed the way the operation defines them, on exact whole numbers.
template <typename T>
std::vector<T> clamp_reference(const std::vector<T>& x, double min, double max) {
  const long double lowest = static_cast<long double>(std::numeric_limits<T>::lowest());
  const long double highest = static_cast<long double>(std::numeric_limits<T>::max());
  // Rounding comes first, then saturation: a minimum of 0.5 becomes 1, and -1000 for i8 becomes
  // -128. Without the saturation the cast back to T below could be out of range.
  const long double lo = std::min(std::max(std::ceil(static_cast<long double>(min)), lowest), highest);
  // The upper bound rounds down, so 3.7 becomes 3; rounding it up would let through 4, which lies
  // outside the range.
  const long double hi = std::min(std::max(std::floor(static_cast<long double>(max)), lowest), highest);
  std::vector<T> out;
  for (T v : x) {
    const long double l = static_cast<long double>(v);
    // With bounds 0.5 and 3.7, lo is 1 and hi is 3, so -5, 0, 1, 2, 3, 4, 9 give 1, 1, 1, 2, 3, 3,
    // 3.
    out.push_back(l < lo ? static_cast<T>(lo) : (l > hi ? static_cast<T>(hi) : v));
  }
  return out;
}

// Builds a one-dimensional clamp as long as the data, evaluates it and compares the values with
// clamp_reference. The element type and T must describe the same type, since the tensor is filled
// from T and read back as T.
template <typename T>
void check_integer_case(core::element_type type, std::vector<T> data, double min, double max) {
  SCOPED_TRACE(core::element_type_name(type) + " [" + std::to_string(min) + ", " + std::to_string(max) + "]");
  auto node = make_clamp_op(
      input_of(type, core::partial_shape_from_lengths({static_cast<std::int64_t>(data.size())})), min, max);
  // Starts as false, so the assertion below holds only if the evaluation sets it.
  bool ok = false;
  const auto out = testing::evaluate(*node, type, {tensor_of(type, {data.size()}, data)}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<T>(out), clamp_reference(data, min, max));
}

TEST(ClampOpTest, IntegerKernelsUseCeilingAndFloorBoundsSaturated) {
  check_integer_case<std::int32_t>(core::element_type_i32, {-5, 0, 1, 2, 3, 4, 9}, 0.5, 3.7);
  // Both bounds lie outside i8 and saturate to -128 and 127, so the data must come back unchanged.
  check_integer_case<std::int8_t>(core::element_type_i8, {-128, -1, 0, 127}, -1000.0, 1000.0);
  // The ceiling of -0.5 is zero and 300 saturates to 255, so here too nothing changes.
  check_integer_case<std::uint8_t>(core::element_type_u8, {0, 1, 200, 255}, -0.5, 300.7);
  check_integer_case<std::uint8_t>(core::element_type_u8, {0, 1, 200, 255}, 2.0, 100.0);
  // Rounding inward on both sides gives -100 and 100, so the results are -100, 7 and 100.
  check_integer_case<std::int16_t>(core::element_type_i16, {-30000, 7, 30000}, -100.2, 100.2);
  check_integer_case<std::uint16_t>(core::element_type_u16, {0, 7, 65535}, 5.0, 1e9);
  // Bounds far beyond 64 bits must saturate rather than wrap: the two extreme values pass through
  // unchanged.
  check_integer_case<std::int64_t>(
      core::element_type_i64,
      {std::numeric_limits<std::int64_t>::lowest(), -3, 4, std::numeric_limits<std::int64_t>::max()}, -1e300,
      1e300);
  check_integer_case<std::int64_t>(core::element_type_i64, {-10, 0, 10}, -2.5, 2.5);
  // A negative minimum becomes 0 for an unsigned type, and 1e20 exceeds the largest u64, about
  // 1.8e19, so it saturates.
  check_integer_case<std::uint64_t>(core::element_type_u64, {0, 5, std::numeric_limits<std::uint64_t>::max()},
                                    -7.0, 1e20);
  // The upper bound and the largest input exceed the signed 32-bit range, so a kernel that
  // compared them as signed numbers would fail. The expected values are 3, 5 and 3000000000.
  check_integer_case<std::uint32_t>(core::element_type_u32, {0, 5, 4000000000u}, 3.0, 3e9);
}

TEST(ClampOpTest, FloatKernelLetsNanThrough) {
  auto node =
      make_clamp_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({5})), -1.0, 0.5);
  // One value below the range, one exactly on the lower bound, one inside, one above, and a NaN.
  const std::vector<float> data{-3.0f, -1.0f, 0.25f, 0.75f, std::nanf("")};
  const auto out =
      testing::evaluate(*node, core::element_type_f32, {tensor_of(core::element_type_f32, {5}, data)});
  const std::vector<float> got = values_of<float>(out);
  EXPECT_EQ(got[0], -1.0f);
  EXPECT_EQ(got[1], -1.0f);
  EXPECT_EQ(got[2], 0.25f);
  EXPECT_EQ(got[3], 0.5f);
  // NaN never compares equal, so it needs its own check instead of a comparison of whole vectors.
  EXPECT_TRUE(std::isnan(got[4]));
}

TEST(ClampOpTest, HalfPrecisionGoesThroughThePromotedEvaluation) {
  auto node =
      make_clamp_op(input_of(core::element_type_f16, core::partial_shape_from_lengths({3})), 0.0, 1.0);
  // -2.0, 0.5, 3.0 in half precision.
  const std::vector<std::uint16_t> data{0xC000, 0x3800, 0x4200};
  bool ok = false;
  const auto out =
      testing::evaluate(*node, core::element_type_f16, {tensor_of(core::element_type_f16, {3}, data)}, &ok);
  ASSERT_TRUE(ok);
  const auto got = values_of<std::uint16_t>(out);
  // The results are widened to f32 for comparison; 0, 0.5 and 1 are exact in both types, so
  // equality is enough.
  EXPECT_EQ(core::f16_to_f32(got[0]), 0.0f);
  EXPECT_EQ(core::f16_to_f32(got[1]), 0.5f);
  EXPECT_EQ(core::f16_to_f32(got[2]), 1.0f);
}

TEST(ClampOpTest, AnIntegerTypeWithoutAValueInTheRangeIsRefused) {
  // ceil(2.5) = 3 lies above floor(2.5) = 2: no i32 value is in [2.5, 2.5].
  auto node =
      make_clamp_op(input_of(core::element_type_i32, core::partial_shape_from_lengths({2})), 2.5, 2.5);
  // The node is built outside the try block, so construction must accept the range and the refusal
  // must come from the evaluation.
  try {
    testing::evaluate(*node, core::element_type_i32,
                      {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 5})});
    FAIL();
  } catch (const core::check_failure_error& e) {
    // The message must name both the bound and the element type, because the same bounds are valid
    // for f32.
    EXPECT_NE(std::string(e.what()).find("2.5"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("i32"), std::string::npos);
  }
  // The same range on f32 is a single value.
  auto real =
      make_clamp_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})), 2.5, 2.5);
  const auto out = testing::evaluate(*real, core::element_type_f32,
                                     {tensor_of<float>(core::element_type_f32, {2}, {1, 5})});
  // Without rounding, lower and upper bound are both 2.5, so 1 is raised to it and 5 is lowered to
  // it.
  EXPECT_EQ(values_of<float>(out), (std::vector<float>{2.5f, 2.5f}));
}

TEST(ClampOpTest, ValidationChecks) {
  const auto data = input_of(core::element_type_f32, core::partial_shape_from_text("[2,?]"));
  auto node = make_clamp_op(data, -1.0, 1.0);
  // The unknown dimension passes through to the output as it is.
  EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text("[2,?]"));
  EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  try {
    // A minimum above the maximum is refused while the node is being built, and the message must
    // show both values.
    make_clamp_op(data, 3.0, 1.0);
    FAIL();
  } catch (const graph::node_check_error& e) {
    EXPECT_NE(std::string(e.what()).find("min 3"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("max 1"), std::string::npos);
  }
  // NaN needs a case of its own: a test for min > max is false when either side is NaN and would
  // let it pass.
  EXPECT_THROW(make_clamp_op(data, std::nan(""), 1.0), graph::node_check_error);
  EXPECT_THROW(
      make_clamp_op(input_of(core::element_type_boolean, core::partial_shape_from_lengths({2})), 0, 1),
      graph::node_check_error);
  // Two input tensors for an operation that takes one; the node itself is valid, so the error
  // comes from the evaluation's own check.
  graph::tensor_list two{testing::tensor_of<float>(core::element_type_f32, {}, {0}),
                         testing::tensor_of<float>(core::element_type_f32, {}, {0})};
  EXPECT_THROW(node->evaluate_on_host(two, {testing::tensor_of<float>(core::element_type_f32, {}, {0})}),
               core::check_failure_error);
}

TEST(ClampOpTest, FactoryVisitorCloneAndEvaluate) {
  // The default factory gives a node without inputs, so attributes and inputs are filled in below
  // before it is validated.
  std::unique_ptr<graph::node_base> made = op_set_by_number(1).create_ignoring_case("clamp");
  ASSERT_NE(made, nullptr);
  auto* node = dynamic_cast<clamp_op*>(made.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->min(), 0.0);
  testing::recording_attribute_visitor v;
  // The visitor writes these values into the node during the visit, as the min and max checks
  // after it show.
  v.store_doubles["min"] = -2.0;
  v.store_doubles["max"] = 2.0;
  EXPECT_TRUE(node->visit_attributes(v));
  // The order is part of the check: min is visited completely before max, each between its own
  // begin and end.
  EXPECT_EQ(v.calls, (std::vector<std::string>{"begin min", "double min", "end min", "begin max",
                                               "double max", "end max"}));
  EXPECT_EQ(node->min(), -2.0);
  EXPECT_EQ(node->max(), 2.0);
  node->set_input_sources({input_of(core::element_type_i64, core::partial_shape_from_lengths({3}))});
  // Validation runs after the inputs are replaced, so that the node's output type and shape follow
  // from the i64 input.
  node->run_validation();
  auto clone =
      node->clone_on_inputs({input_of(core::element_type_i64, core::partial_shape_from_lengths({3}))});
  // The clone is evaluated, not the original: -9 and 9 becoming -2 and 2 shows that the bounds
  // were carried over.
  const auto out = testing::evaluate(static_cast<const clamp_op&>(*clone), core::element_type_i64,
                                     {tensor_of<std::int64_t>(core::element_type_i64, {3}, {-9, 1, 9})});
  EXPECT_EQ(values_of<std::int64_t>(out), (std::vector<std::int64_t>{-2, 1, 2}));
  // Cloning with an empty input list is refused, since the operation needs its data input.
  EXPECT_THROW(node->clone_on_inputs({}), graph::node_check_error);
  for (std::uint32_t set = 1; set <= 15; ++set)
    EXPECT_TRUE(op_set_by_number(set).contains(clamp_op::type_info())) << set;
}

}  // namespace
}  // namespace inferium::ops
