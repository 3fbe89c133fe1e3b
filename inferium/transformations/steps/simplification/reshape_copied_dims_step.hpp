#pragma once
// A pattern step for a reshape whose target is a rank-1 concatenation: pieces that only copy the
// reshape's own input dimensions (gathers of the shape of its data at the matching positions)
// become zeros and the reshape takes them with the zero-copies-input flag set, so that it no
// longer waits on a shape computation for those dimensions.

#include <memory>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* reshape_copied_dims_name = "reshape_copied_dims_to_zeros";  // 28 characters

class reshape_copied_dims_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshape_copied_dims_step")
  reshape_copied_dims_step();
};

std::shared_ptr<ops::shape_reinterpret_op> cast_to_reshape_op(const graph::node_ptr& node);

// The gather piece reads its data from a shape-of (either class) of `data`.
bool gather_reads_shape_of(const graph::output_port& data, const graph::node_ptr& piece);

// Replaces the copying pieces of `reshape`'s target by zeros and sets the flag; `data` is what the
// data pattern matched (looked through a shape-keeping range quantization). True when the graph
// changed. A concatenation axis other than 0 or -1 and a piece that is not one-dimensional are
// check failures (neither occurs in a valid rank-1 concatenation).
bool zero_copied_reshape_dims(const graph::node_ptr& reshape, graph::output_port data);

}  // namespace inferium::transformations
