// Axis-aligned broadcasting with trailing 1s in the second shape: shape inference, host evaluation
// and bounds agree with the kernels, which drop those 1s before aligning.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using core::broadcast_kind;

// Places the first dimension of the second shape at dimension 1 of the first, so [3,4] sits over
// the last two dimensions of [2,3,4].
const core::broadcast_spec at_axis_1{broadcast_kind::axis_aligned, 1};

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// first[i][j][k] with second[j][k][0], worked out with plain loops.
template <typename F>
std::vector<std::int32_t> reference(const std::vector<std::int32_t>& first,
                                    const std::vector<std::int32_t>& second, F f) {
  // Row-major indexing by hand: i=1, j=2, k=3 reads first[23] and second[11]. The index into
  // second leaves out i, so its 12 values repeat for both blocks, and the trailing 1 adds nothing
  // to the offset.
  std::vector<std::int32_t> out;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) out.push_back(f(first[(i * 3 + j) * 4 + k], second[j * 4 + k]));
  return out;
}

// Arithmetic sequence: n=12, start=5, step=-1 gives 5 down to -6.
std::vector<std::int32_t> iota_values(int n, int start, int step) {
  std::vector<std::int32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i * step);
  return v;
}

TEST(AxisBroadcast, TrailingOnesOfTheSecondShapeAreDroppedByShapeInference) {
  struct row {
    const char *first, *second;
    std::int64_t axis;
    const char* expected;
  };
  // Kept as it is, [3,4,1] at axis 1 would need dimensions 1 to 3, yet the first shape ends at 2.
  // Without its trailing 1s it becomes [3,4] and fits; likewise [3,1,1] becomes [3], and [4,1,1,1]
  // at axis 2 becomes [4]. In the third row the unknown length takes the 3 from the second shape.
  const row rows[] = {
      {"[2,3,4]", "[3,4,1]", 1, "[2,3,4]"},
      {"[2,3,4]", "[3,1,1]", 1, "[2,3,4]"},
      {"[2,?,4]", "[3,4,1]", 1, "[2,3,4]"},
      {"[2,3,4]", "[4,1,1,1]", 2, "[2,3,4]"},
  };
  for (const row& r : rows) {
    // Names the shapes of the failing row in the test output, since the rows share the same
    // expectations.
    SCOPED_TRACE(std::string(r.first) + " " + r.second);
    const auto add = make_element_wise_add_op(input_of(core::element_type_i32, ps(r.first)),
                                              input_of(core::element_type_i32, ps(r.second)),
                                              {broadcast_kind::axis_aligned, r.axis});
    EXPECT_EQ(core::partial_shape_to_text(add->output_partial_shape(0)), r.expected);
    const auto mul = make_multiply_op(input_of(core::element_type_i32, ps(r.first)),
                                      input_of(core::element_type_i32, ps(r.second)),
                                      {broadcast_kind::axis_aligned, r.axis});
    EXPECT_EQ(core::partial_shape_to_text(mul->output_partial_shape(0)), r.expected);
  }
  // The select operation aligns its else input the same way.
  const auto pick = make_select_op(input_of(core::element_type_boolean, ps("[3]")),
                                   input_of(core::element_type_i32, ps("[2,3,4]")),
                                   input_of(core::element_type_i32, ps("[3,4,1]")), at_axis_1);
  // The condition [3] fits [2,3,4] at dimension 1 alone, the else input fits once its trailing 1
  // is gone, and so the result has the shape of the then input.
  EXPECT_EQ(core::partial_shape_to_text(pick->output_partial_shape(0)), "[2,3,4]");
}

TEST(AxisBroadcast, EvaluationMatchesTheHandCalculation) {
  // The 24 values run from -11 to 12 and the 12 values of b from 5 to -6, so both inputs contain
  // negative numbers, zero and positive numbers.
  const std::vector<std::int32_t> a = iota_values(24, -11, 1);
  const std::vector<std::int32_t> b = iota_values(12, 5, -1);
  // The second tensor keeps its full shape {3,4,1}, so evaluation itself has to drop the trailing
  // 1; nothing is reshaped beforehand.
  const graph::tensor_list inputs{tensor_of<std::int32_t>(core::element_type_i32, {2, 3, 4}, a),
                                  tensor_of<std::int32_t>(core::element_type_i32, {3, 4, 1}, b)};
  const auto add = make_element_wise_add_op(input_of(core::element_type_i32, ps("[2,3,4]")),
                                            input_of(core::element_type_i32, ps("[3,4,1]")), at_axis_1);
  const core::tensor_handle sum = evaluate(*add, core::element_type_i32, inputs);
  // Compared separately from the values, because the same 24 numbers could also be returned under
  // another shape.
  EXPECT_EQ(core::tensor_handle_shape(sum), (core::static_shape{2, 3, 4}));
  EXPECT_EQ(values_of<std::int32_t>(sum),
            reference(a, b, [](std::int32_t x, std::int32_t y) { return x + y; }));
  const auto mul = make_multiply_op(input_of(core::element_type_i32, ps("[2,3,4]")),
                                    input_of(core::element_type_i32, ps("[3,4,1]")), at_axis_1);
  const core::tensor_handle product = evaluate(*mul, core::element_type_i32, inputs);
  EXPECT_EQ(core::tensor_handle_shape(product), (core::static_shape{2, 3, 4}));
  EXPECT_EQ(values_of<std::int32_t>(product),
            reference(a, b, [](std::int32_t x, std::int32_t y) { return x * y; }));
}

TEST(AxisBroadcast, BoundsFollowTheSameAlignment) {
  // First input in [a - 1, a + 1] element by element, second known exactly: the product's bounds
  // are the two corner products at every element.
  const std::vector<std::int32_t> a = iota_values(24, -11, 1);
  const std::vector<std::int32_t> b = iota_values(12, 5, -1);
  std::vector<std::int32_t> a_low, a_high;
  for (std::int32_t v : a) {
    a_low.push_back(v - 1);
    a_high.push_back(v + 1);
  }
  // The bounds are attached to the output descriptors of the graph inputs: tensor 1 carries the
  // lower end and tensor 2 the upper end. They are set before the multiply node is built and asked
  // for its own bounds.
  auto first = graph::make_graph_input_node(core::element_type_i32, ps("[2,3,4]"));
  first->output_descriptor(0).set_value_tensor_1(
      tensor_of<std::int32_t>(core::element_type_i32, {2, 3, 4}, a_low));
  first->output_descriptor(0).set_value_tensor_2(
      tensor_of<std::int32_t>(core::element_type_i32, {2, 3, 4}, a_high));
  auto second = graph::make_graph_input_node(core::element_type_i32, ps("[3,4,1]"));
  const core::tensor_handle exact = tensor_of<std::int32_t>(core::element_type_i32, {3, 4, 1}, b);
  // The same tensor as both lower and upper end marks the second input as exactly known.
  second->output_descriptor(0).set_value_tensor_1(exact);
  second->output_descriptor(0).set_value_tensor_2(exact);
  const auto mul = make_multiply_op(first->output_port(0), second->output_port(0), at_axis_1);
  const graph::output_bounds bounds = output_bounds_copy(mul->output_port(0));
  // Stops the test here if a bound could not be worked out, since the checks below read values
  // from both tensors.
  ASSERT_TRUE(core::handle_is_set(bounds.lower));
  ASSERT_TRUE(core::handle_is_set(bounds.upper));
  // Each corner product goes through the same hand-written alignment as the evaluation test, so a
  // bound computed with a different alignment would show up as a mismatch.
  const auto lo = reference(a_low, b, [](std::int32_t x, std::int32_t y) { return x * y; });
  const auto hi = reference(a_high, b, [](std::int32_t x, std::int32_t y) { return x * y; });
  std::vector<std::int32_t> want_lower, want_upper;
  for (std::size_t e = 0; e < lo.size(); ++e) {
    // A negative factor swaps the ends, so the smaller corner has to be picked for each element.
    // Element 0 has a in [-12, -10] and b = 5, giving -60 and -50 in order; element 6 has a in
    // [-6, -4] and b = -1, giving 6 and 4, so its lower bound is 4.
    want_lower.push_back(std::min(lo[e], hi[e]));
    want_upper.push_back(std::max(lo[e], hi[e]));
  }
  EXPECT_EQ(values_of<std::int32_t>(bounds.lower), want_lower);
  EXPECT_EQ(values_of<std::int32_t>(bounds.upper), want_upper);
}

}  // namespace
}  // namespace inferium::ops
