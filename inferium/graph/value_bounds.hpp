#pragma once
// Known bounds of the values that leave node outputs. Bounds are computed on demand: a walk back
// from the requested output collects the producers whose bounds are not known yet, each is
// evaluated on its inputs' bounds in dependency order, and the results are stored in the outputs'
// descriptors, where later queries find them. Beside the walk: the shared rules by which
// operations compute their bounds and value symbols from their inputs' (host evaluation on the
// input bounds, symbol numbering), and the tests of exactly known values.

#include <cstdint>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::graph {

// Which bound tensor of a descriptor a rule reads.
enum class bound_selector { lower, upper };

// Host evaluation of the node on the chosen bound tensors of its inputs' descriptors; false
// without evaluating when an input has none.
bool evaluate_node_on_input_bounds(const graph::node_base& node, bound_selector selector,
                                   graph::tensor_list& outputs);
bool evaluate_node_on_lower_bounds(const graph::node_base& node, graph::tensor_list& outputs);
bool evaluate_node_on_upper_bounds(const graph::node_base& node, graph::tensor_list& outputs);

// True when `last` is below the input count and every input from `first` to `last` has both
// bounds set over one data buffer (an empty range counts as exact).
bool inputs_have_exact_values(const graph::node_base& node, std::uint64_t first, std::uint64_t last);

// Value symbols through host evaluation. The listed inputs (every input when the list is empty)
// are replaced by signed 32-bit tensors numbering their value symbols (1, 2, ... per distinct
// symbol root, 0 for none), every other input by its exactly known value; the node is evaluated on
// them and the numbers in its outputs are mapped back to symbols, one list per output. Numbers the
// evaluation made up map to no symbol. False when a symbol input is not statically shaped, a value
// input is not known exactly, no symbol is numbered, or the evaluation fails.
bool propagate_value_symbols(const graph::node_base& node, const std::vector<std::uint64_t>& indices,
                             graph::symbol_lists& symbols);

// True for the shape-reading operations, at which the bound walk stops.
bool is_shape_reading_op(const graph::node_base& node);

// Appends to `order`, producers first, the nodes whose bounds the port's bounds depend on, ending
// with the port's own node. False when bounds cannot be had: the walk reached a node without
// inputs that is not a constant, or a node with the decompression mark and no walk exemption. Shape-reading
// operations are leaves; producers of outputs whose two bounds are known already are not walked. A cycle is a
// general error.
bool collect_bound_evaluation_order(const graph::const_output_port& port,
                                    std::vector<graph::node_base*>& order);

// Makes sure the port's bounds (or one of them) are known as far as the producers allow; stores
// them in the descriptors of every output evaluated on the way.
void evaluate_output_bounds(const graph::const_output_port& port);
void evaluate_output_lower_bound(const graph::const_output_port& port);
void evaluate_output_upper_bound(const graph::const_output_port& port);

struct output_bounds {
  core::tensor_handle lower;
  core::tensor_handle upper;
  std::vector<core::symbol_ref> symbols;
};

// The port's bounds and value symbols, evaluated first where needed; either tensor may be unset.
output_bounds output_bounds_copy(const graph::const_output_port& port);
core::tensor_handle output_lower_bound_copy(const graph::const_output_port& port);
core::tensor_handle output_upper_bound_copy(const graph::const_output_port& port);

// True at once when the port's node is a constant; otherwise true when its evaluated bounds are
// one tensor of one element type and shape.
bool output_value_is_known(const graph::const_output_port& port);

// False when either is unset; otherwise equal element types, shapes and bytes.
bool tensors_equal(const core::tensor_handle& a, const core::tensor_handle& b);

// Input bounds of more than this many elements are released once their only reader has used them.
inline constexpr std::uint64_t kept_input_bound_elements = 10;

}  // namespace inferium::graph
