/*
 * Checks output bounds found by evaluating a two-input operation at the combinations of its
 * inputs' lower and upper bounds and keeping the smallest and largest result per element. Bounded
 * inputs feed a multiply or subtraction node; the results come back in tensors the caller
 * allocates and, when the inputs are not exact, in the node's output descriptor. The last tests
 * cover the helpers: detection of zero and of a type's largest value, and the ordering of tensor
 * lists.
 */
#include "inferium/ops/framework/corner_bounds.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/bound_test_ops.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"

namespace inferium::ops {
namespace {

using testing::bounded_input;
using testing::i32_tensor;
using testing::tensor_values;

// As an upper bound this value means no limit. In the last table row it widens the first element
// to 0 and i32_max instead of giving an overflowed product, while its neighbour still gets 1 * 2 =
// 2 and 2 * 3 = 6.
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// Each vector has one entry per element: lo0 and up0 bound the first input, lo1 and up1 the
// second. For [2,3] times [-1,4] the corners are -2, 8, -3 and 12, hence -3 and 12; pairing lower
// with lower alone would give -2.
struct corner_case {
  const char* name;
  std::vector<std::int32_t> lo0, up0, lo1, up1;
  bool subtract;
  std::vector<std::int32_t> lower, upper;
};

// Expected bounds: the minimum and maximum of the four corner results, worked by hand.
const corner_case corner_cases[] = {
    {"product of [2,3] and [-1,4]", {2}, {3}, {-1}, {4}, false, {-3}, {12}},
    {"one input exact", {-2, 1}, {5, 1}, {3, -3}, {3, -3}, false, {-6, -3}, {15, -3}},
    {"difference of [1,4] and [2,9]", {1}, {4}, {2}, {9}, true, {-8}, {2}},
    {"unbounded dividend element", {1, 1}, {i32_max, 2}, {2, 2}, {3, 3}, false, {0, 2}, {i32_max, 6}},
};

TEST(CornerBounds, MinimumAndMaximumOverTheCombinations) {
  for (const corner_case& c : corner_cases) {
    SCOPED_TRACE(c.name);
    auto a = bounded_input(c.lo0, c.up0);
    auto b = bounded_input(c.lo1, c.up1);
    graph::node_ptr op;
    if (c.subtract) {
      op = make_subtraction_op(a->output_port(0), b->output_port(0));
    } else {
      op = make_multiply_op(a->output_port(0), b->output_port(0));
    }
    const core::static_shape shape = {c.lower.size()};
    graph::tensor_list lower = {i32_tensor(std::vector<std::int32_t>(shape[0]), shape)};
    graph::tensor_list upper = {i32_tensor(std::vector<std::int32_t>(shape[0]), shape)};
    ASSERT_TRUE(evaluate_bounds_by_corners(*op, lower, upper));
    EXPECT_EQ(tensor_values(lower[0]), c.lower);
    EXPECT_EQ(tensor_values(upper[0]), c.upper);
    EXPECT_EQ(tensor_values(op->output_descriptor(0).upper_value()), c.upper);
  }
}

TEST(CornerBounds, ExactInputsEvaluateOnceAndStoreNothing) {
  auto a = bounded_input({3}, {3});
  auto b = bounded_input({-2}, {-2});
  // One buffer per input, so that the combinations collapse.
  a->output_descriptor(0).set_value_tensor_2(a->output_descriptor(0).lower_value());
  b->output_descriptor(0).set_value_tensor_2(b->output_descriptor(0).lower_value());
  auto op = make_multiply_op(a->output_port(0), b->output_port(0));
  graph::tensor_list lower = {i32_tensor({0}, {1})};
  graph::tensor_list upper = {i32_tensor({0}, {1})};
  ASSERT_TRUE(evaluate_bounds_by_corners(*op, lower, upper));
  EXPECT_EQ(tensor_values(lower[0]), (std::vector<std::int32_t>{-6}));
  EXPECT_EQ(tensor_values(upper[0]), (std::vector<std::int32_t>{-6}));
  // With a single combination the result 3 * -2 = -6 is exact, and the node's descriptor stays
  // without bounds, unlike in the test above.
  EXPECT_FALSE(core::handle_is_set(op->output_descriptor(0).lower_value()));
}

TEST(CornerBounds, MissingBoundsAndBadArguments) {
  auto a = bounded_input({1}, {2});
  auto bare = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto op = make_multiply_op(a->output_port(0), bare->output_port(0));
  graph::tensor_list lower = {i32_tensor({0}, {1})};
  graph::tensor_list upper = {i32_tensor({0}, {1})};
  // An input without bounds is an ordinary outcome and returns false; lists of different lengths
  // and an operation with one input are caller errors and throw.
  EXPECT_FALSE(evaluate_bounds_by_corners(*op, lower, upper));
  graph::tensor_list two = {i32_tensor({0}, {1}), i32_tensor({0}, {1})};
  EXPECT_THROW(evaluate_bounds_by_corners(*op, lower, two), core::check_failure_error);
  auto one_input =
      std::make_shared<testing::scripted_op>(graph::output_port_list{a->output_port(0)}, nullptr);
  EXPECT_THROW(evaluate_bounds_by_corners(*one_input, lower, upper), core::check_failure_error);
}

TEST(CornerBounds, ValueTests) {
  EXPECT_FALSE(tensor_has_zero_value(i32_tensor({1, 2, 3})));
  EXPECT_TRUE(tensor_has_zero_value(i32_tensor({1, 0, 3})));
  EXPECT_FALSE(tensor_has_max_value(i32_tensor({1, i32_max - 1})));
  EXPECT_TRUE(tensor_has_max_value(i32_tensor({i32_max, 1})));
  // Types outside the table of largest values give nothing rather than an unwritten scalar.
  EXPECT_FALSE(core::handle_is_set(element_type_max_value_scalar(core::element_type_string)));
  EXPECT_EQ(tensor_values(element_type_max_value_scalar(core::element_type_i32)),
            (std::vector<std::int32_t>{i32_max}));
  // An empty shape means rank 0: a true scalar, not a one-element vector.
  EXPECT_TRUE(core::tensor_handle_shape(element_type_max_value_scalar(core::element_type_u8)).empty());
}

TEST(CornerBounds, ListOrderIsByLengthThenDataAddress) {
  const core::tensor_handle x = i32_tensor({1});
  const core::tensor_handle y = i32_tensor({1});
  EXPECT_TRUE(tensor_list_less({x}, {x, x}));
  EXPECT_FALSE(tensor_list_less({x, y}, {x, y}));
  // x and y hold equal values in separate buffers, so exactly one of the two orders must be true;
  // comparing contents would make both false.
  EXPECT_NE(tensor_list_less({x}, {y}), tensor_list_less({y}, {x}));
}

}  // namespace
}  // namespace inferium::ops
