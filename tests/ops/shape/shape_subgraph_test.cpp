// A shape computed as data: shape-of, gather, concatenation, slice, unit-axis insertion and a
// sequence, inferred with bounds and folded into constants.

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/framework/output_folding.hpp"
#include "inferium/ops/shape/arithmetic_sequence_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The shape {} with one value makes a scalar and {1} makes a one-element list. The tests use both,
// because a scalar index drops the gathered axis and a list keeps it.
graph::output_port i64_list(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}

// Returns the values flattened, so shapes need a separate check. A failed fold is recorded and
// gives an empty list instead of a null dereference; ASSERT_NE cannot be used in a function that
// returns a value.
std::vector<std::int64_t> folded_values(const graph::output_port& port) {
  std::shared_ptr<graph::constant_node> c = fold_output_to_constant(port);
  EXPECT_NE(c, nullptr);
  if (!c) return {};
  const auto* p = c->typed_data<std::int64_t>(core::element_type_i64);
  return std::vector<std::int64_t>(p, p + c->element_count());
}

TEST(ShapeSubgraphTest, StaticShapeFoldsThroughEveryStep) {
  auto data = input_of(core::element_type_f32, ps("[2,3,4]"));
  auto shape = make_shape_of_typed_op(data, core::element_type_i64);
  // Indices 0 and 2 pick 2 and 4 from the shape {2, 3, 4}, and the concatenation appends 5.
  auto picked = make_gather_op_3(shape->output_port(0), i64_list({2}, {0, 2}), i64_list({}, {0}), 0);
  auto joined = make_concatenation_op({picked->output_port(0), i64_list({1}, {5})}, 0);
  EXPECT_EQ(core::partial_shape_to_text(joined->output_partial_shape(0)), "[3]");
  EXPECT_EQ(folded_values(joined->output_port(0)), (std::vector<std::int64_t>{2, 4, 5}));
  // Starts at the last element and steps backwards to an exclusive stop at index 0, so {2, 4, 5}
  // gives 5 and 4 and leaves out the 2.
  auto cut =
      make_slice_op(joined->output_port(0), i64_list({1}, {-1}), i64_list({1}, {0}), i64_list({1}, {-1}));
  EXPECT_EQ(folded_values(cut->output_port(0)), (std::vector<std::int64_t>{5, 4}));
  // Only the shape changes, from two elements to "[1,2]"; the values keep their order.
  auto lifted = make_insert_unit_axes_op(cut->output_port(0), i64_list({1}, {0}));
  EXPECT_EQ(core::partial_shape_to_text(lifted->output_partial_shape(0)), "[1,2]");
  EXPECT_EQ(folded_values(lifted->output_port(0)), (std::vector<std::int64_t>{5, 4}));
  // The scalar index -1 yields the last dimension, 4, as a scalar, which serves as the exclusive
  // stop of the sequence.
  auto last = make_gather_op_3(shape->output_port(0), i64_list({}, {-1}), i64_list({}, {0}), 0);
  auto sequence = make_arithmetic_sequence_op(i64_list({}, {0}), last->output_port(0), i64_list({}, {1}));
  EXPECT_EQ(folded_values(sequence->output_port(0)), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(ShapeSubgraphTest, BoundedDimensionBoundsASlice) {
  auto data = input_of(core::element_type_f32, ps("[2,1..8,4]"));
  auto shape = make_shape_of_typed_op(data, core::element_type_i64);
  // The one-element result is the middle dimension, known only to lie between 1 and 8.
  auto middle = make_gather_op_3(shape->output_port(0), i64_list({1}, {1}), i64_list({}, {0}), 0);
  auto target = input_of(core::element_type_f32, ps("[10]"));
  // That value is the stop of a slice starting at 0 with step 1, so its bounds become the bounds
  // of the length. The target has 10 elements, so the upper bound of 8 is not cut down.
  auto cut = make_slice_op(target, i64_list({1}, {0}), middle->output_port(0), i64_list({1}, {1}));
  EXPECT_EQ(core::partial_shape_to_text(cut->output_partial_shape(0)), "[1..8]");
}

}  // namespace
}  // namespace inferium::ops
