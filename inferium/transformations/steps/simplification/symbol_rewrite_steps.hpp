#pragma once
// Pattern steps that rely on the symbols shape inference leaves on outputs: a nested maximum whose
// outer operand repeats an inner one, a broadcast of a value to a shape known to be its own, and a
// reshape whose computed target can be written as a constant.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* nested_maximum_duplicate_name = "nested_maximum_repeat_drop";  // 26 characters
inline constexpr const char* redundant_broadcast_removal_name = "bcast_to_own";             // 12 characters
inline constexpr const char* reshape_shape_to_constant_name = "reshape_const_target";       // 20 characters

// Element type of the constant targets the reshape step writes.
inline constexpr core::element_type target_shape_element_type = core::element_type_i64;

// maximum(maximum(A, B), C) where C carries A's value symbols reads maximum(B, C) (or, when C
// repeats B, maximum(A, C)). Only the outer maximum is re-pointed: other readers of the inner
// maximum keep its values.
class nested_maximum_duplicate_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("nested_maximum_duplicate_step")
  nested_maximum_duplicate_step();
};

// broadcast(A, maximum(shape_of(..), ones)[, axes]) where A's dimension symbols are the shape's
// value symbols: the readers read A.
class redundant_broadcast_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("redundant_broadcast_removal_step")
  redundant_broadcast_removal_step();
};

// A reshape with a computed, statically shaped target and an output shape that fixes all but at
// most one dimension (static, or known equal to the input's at the same position, written as 0)
// reads a constant target with the zero-copies-input flag set.
class reshape_shape_to_constant_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshape_shape_to_constant_step")
  reshape_shape_to_constant_step();
};

// The callbacks, for the steps above and for tests.
// `inner` is the inner maximum's value, which the outer maximum reads at one of its inputs.
bool drop_repeated_maximum_operand(const graph::node_ptr& outer, const graph::output_port& inner,
                                   const graph::output_port& a, const graph::output_port& b,
                                   const graph::output_port& c);
bool remove_broadcast_to_own_shape(const graph::node_ptr& broadcast, const graph::output_port& data,
                                   const graph::output_port& shape);
bool make_reshape_target_constant(const graph::node_ptr& reshape);

}  // namespace inferium::transformations
