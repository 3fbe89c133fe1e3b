/*
 * Checks the operation that lists the coordinates of nonzero elements, with one row per input
 * dimension and one column per hit. One helper evaluates real tensors for the value tests. The
 * shape test shows how the unknown number of hits becomes an interval, and how a constant input
 * gives exact lengths and a stored result.
 */
#include "inferium/ops/indexing/non_zero_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// The output tensor starts with the scalar shape {}, because the number of hits is known only
// after evaluation, which has to give the tensor its real shape. The element type T must match the
// type code passed beside it.
template <typename T>
core::tensor_handle indices_of(core::element_type t, const core::static_shape& shape, const std::vector<T>& v,
                               core::element_type index = core::element_type_i64) {
  const non_zero_op op(input_of(t, core::partial_shape_from_static_shape(shape)), index);
  graph::tensor_list outputs{core::tensor_handle_allocate(index, {}, core::make_default_allocator())};
  EXPECT_TRUE(op.evaluate_on_host(outputs, {tensor_of<T>(t, shape, v)}));
  return outputs[0];
}

TEST(NonZero, RowsHoldTheCoordinatesInRowMajorOrder) {
  const auto out = indices_of<std::int32_t>(core::element_type_i32, {2, 2}, {1, 0, 0, 3});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 2}));
  // The hits are (0,0) and (1,1). Row 0 holds their first coordinates 0, 1 and row 1 their second
  // ones 0, 1.
  EXPECT_EQ(values_of<std::int64_t>(out), (std::vector<std::int64_t>{0, 1, 0, 1}));
  // Without any hit the row count stays at the input's rank, so the shape is [2,0].
  const auto zeros = indices_of<float>(core::element_type_f32, {2, 3}, std::vector<float>(6, 0.0f));
  EXPECT_EQ(core::tensor_handle_shape(zeros), (core::static_shape{2, 0}));
  // A scalar has no coordinates, yet a nonzero one is reported as if it had shape [1], with index
  // 0. A zero scalar gives [0,0], so here even the row count depends on the value.
  const auto scalar = indices_of<std::uint8_t>(core::element_type_u8, {}, {7}, core::element_type_i32);
  EXPECT_EQ(core::tensor_handle_shape(scalar), (core::static_shape{1, 1}));
  EXPECT_EQ(values_of<std::int32_t>(scalar), std::vector<std::int32_t>{0});
  EXPECT_EQ(core::tensor_handle_shape(indices_of<std::uint8_t>(core::element_type_u8, {}, {0})),
            (core::static_shape{0, 0}));
  const auto ones = indices_of<std::int64_t>(core::element_type_i64, {1, 1, 1}, {5});
  EXPECT_EQ(core::tensor_handle_shape(ones), (core::static_shape{3, 1}));
  EXPECT_EQ(values_of<std::int64_t>(ones), (std::vector<std::int64_t>{0, 0, 0}));
  const auto floats =
      indices_of<float>(core::element_type_f32, {3}, {-0.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f});
  // Negative zero equals zero and is left out, while NaN differs from zero and is counted.
  EXPECT_EQ(values_of<std::int64_t>(floats), (std::vector<std::int64_t>{1, 2}));
}

TEST(NonZero, ShapesAreIntervalsAndAConstantInputFolds) {
  struct row {
    const char* in;
    const char* out;
  };
  // The input [2,1..4] has at most 2 * 4 = 8 elements and perhaps no hit, hence 0..8. A scalar
  // leaves both lengths open because its row count can be 0 or 1.
  for (const row& r :
       {row{"[2,1..4]", "[2,0..8]"}, row{"[2,?]", "[2,?]"}, row{"[]", "[?,?]"}, row{"...", "[?,?]"}}) {
    const non_zero_op op(input_of(core::element_type_f32, core::partial_shape_from_text(r.in)));
    // The expected text is parsed and printed again, so both sides use the same notation for
    // ranges.
    EXPECT_EQ(core::partial_shape_to_text(op.output_partial_shape(0)),
              core::partial_shape_to_text(core::partial_shape_from_text(r.out)))
        << r.in;
  }
  EXPECT_THROW(non_zero_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                           core::element_type_u8),
               std::exception);
  const auto constant = graph::make_constant_node_from_values(core::element_type_i32, {2, 2},
                                                              std::vector<std::int64_t>{1, 0, 0, 3});
  const non_zero_op folded(constant->output_port(0));
  // Two of the four constants are nonzero, so the second length is exactly 2.
  EXPECT_EQ(core::partial_shape_to_text(folded.output_partial_shape(0)), "[2,2]");
  // A result known in full is stored as both the lower and the upper bound of the output value,
  // where later inference can read it without evaluating.
  EXPECT_TRUE(core::handle_is_set(folded.output_descriptor(0).lower_value()));
  EXPECT_EQ(values_of<std::int64_t>(folded.output_descriptor(0).upper_value()),
            (std::vector<std::int64_t>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace inferium::ops
