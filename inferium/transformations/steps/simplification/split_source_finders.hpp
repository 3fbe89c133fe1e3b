#pragma once
// Finders of the splitting node whose pieces a concatenation puts back together, in order and along
// the split axis: either every input is the next output of one split, or the last piece is the
// final state of the recurrent sequence whose per-step output, less its unit direction axis, the
// split divides. The answer is the splitting node, or an empty handle.

#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

// Splitting nodes of the equal-parts class.
graph::node_ptr split_source_of_outputs(const graph::node_ptr& concatenation);
// Splitting nodes of the class that splits by a list of lengths (data, axis, lengths).
graph::node_ptr split_source_of_outputs_by_lengths(const graph::node_ptr& concatenation);

// True when the node is a forward recurrent sequence whose sequence lengths are a constant holding
// the full static sequence length: only then is its final state (output 1) the last step of its
// per-step output (output 0).
bool recurrent_final_state_is_last_step(const graph::node_ptr& node);

}  // namespace inferium::transformations
