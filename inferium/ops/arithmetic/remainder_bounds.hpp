#pragma once
// Value bounds of the element-wise remainder: for a dividend known to lie in [L0, U0] and a
// divisor in [L1, U1], element by element, the interval that the truncated remainder can take,
// computed in the element type (the eight integer types).
//
// Positions where the divisor bound may be zero or a bound is unknown (the type's largest value)
// are guarded: a mask marks them, their four bounds are replaced by 1 before the interval
// arithmetic runs, and at the end they receive the widest answer. That answer has the type's
// largest value as upper bound and min(0, L0) as lower bound: a remainder has the sign of its
// dividend and is no larger in magnitude, so a negative dividend bound stays a sound lower bound
// where 0 would not be.
//
// The mask, the replacements and the final choice are evaluated by operation objects (equality,
// logical or, select) that live only for the call.

#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// Writes outputs[0] (shape and data) with the lower or the upper bound. False when a bound of
// either input is missing, an evaluation fails, a lower bound exceeds its upper bound, or the
// element type is not an integer type.
INFERIUM_API bool remainder_bounds_evaluate(const graph::node_base& node, graph::tensor_list& outputs,
                                            bool lower);
inline bool remainder_evaluate_lower(const graph::node_base& node, graph::tensor_list& outputs) {
  return remainder_bounds_evaluate(node, outputs, true);
}
inline bool remainder_evaluate_upper(const graph::node_base& node, graph::tensor_list& outputs) {
  return remainder_bounds_evaluate(node, outputs, false);
}

// [L0, U0, L1, U1] from the outputs that inputs 0 and 1 read; entries may be empty.
INFERIUM_API std::vector<core::tensor_handle> remainder_bounds_gather(const graph::node_base& node);
// (L1 == 0) or (U1 == 0) or (L1 == largest) or (U0 == largest), broadcast numpy-style; a boolean
// tensor, empty when an evaluation fails.
INFERIUM_API core::tensor_handle remainder_guard_mask(const std::vector<core::tensor_handle>& bounds);
// mask ? 1 : bound for each of the four bounds, each broadcast to the mask's shape; an entry is
// empty when its evaluation fails.
INFERIUM_API std::vector<core::tensor_handle> remainder_guard_replace(
    const std::vector<core::tensor_handle>& bounds, const core::tensor_handle& mask);
INFERIUM_API core::tensor_handle remainder_select_one(const core::tensor_handle& mask,
                                                      const core::tensor_handle& then_value,
                                                      const core::tensor_handle& else_value);

// The interval pass over the replaced bounds R (all of one shape) into out: false for other than
// the four signed (resp. unsigned) integer types, or when some lower bound exceeds its upper one.
INFERIUM_API bool remainder_interval_dispatch_signed(core::element_type type,
                                                     const std::vector<core::tensor_handle>& r,
                                                     const core::tensor_handle& out, bool lower);
INFERIUM_API bool remainder_interval_dispatch_unsigned(core::element_type type,
                                                       const std::vector<core::tensor_handle>& r,
                                                       const core::tensor_handle& out, bool lower);

}  // namespace inferium::ops
