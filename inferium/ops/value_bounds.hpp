#pragma once
// Known bounds of the values that leave node outputs: evaluating a node on its inputs' bounds,
// computing the bounds of an output (and, on the way, of the outputs it depends on), and the
// test whether an output's value is known exactly.

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::ops {

// Host evaluation of the node on the lower (upper) bound tensors of its inputs' descriptors; false
// without evaluating when an input has none.
bool evaluate_node_on_lower_bounds(const graph::node_base& node, graph::tensor_list& outputs);
bool evaluate_node_on_upper_bounds(const graph::node_base& node, graph::tensor_list& outputs);

// Computes the bounds of the port's output where they are not known yet, walking first to the
// outputs they depend on, and stores them in the descriptors. Bounds whose two tensors hold the
// same bytes are stored as one tensor, so that the value counts as known exactly.
void evaluate_output_bounds(const graph::const_output_port& port);

struct output_bounds {
  core::tensor_handle lower;
  core::tensor_handle upper;
  std::vector<core::symbol_ref> symbols;
};

// The port's bounds and value symbols, evaluated first where needed.
output_bounds output_bounds_copy(const graph::const_output_port& port);

// Value symbols through host evaluation: each listed input is replaced by a signed 32-bit tensor
// numbering its value symbols (1, 2, ... per distinct symbol, 0 for none), every other input by
// its bound when that is known exactly; the node is evaluated on them and the numbers in its
// outputs are mapped back to symbols, one list per output. False when an input is neither,
// when no symbol is numbered, or when the evaluation fails.
bool propagate_value_symbols(const graph::node_base& node, const std::vector<std::uint64_t>& indices,
                             graph::symbol_lists& symbols);

// True when the port's node is a constant, or when its evaluated bounds are one tensor of the
// output's type and shape.
bool output_has_equal_bounds(const graph::const_output_port& port);

}  // namespace inferium::ops
