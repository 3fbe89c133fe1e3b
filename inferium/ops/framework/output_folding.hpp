#pragma once
// Computing the value of an output from the constants it depends on, without running the model:
// the subgraph behind the output is folded into a new constant; an output's value bounds are read
// back as a partial shape.

#include <map>
#include <memory>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::ops {

// Folded values of one call: the node whose single output holds each port's value.
using folded_value_map = std::map<graph::output_port, graph::node_ptr>;

// The constant holding the port's value, or empty when it cannot be computed from constants. The
// graph is left unchanged.
std::shared_ptr<graph::constant_node> fold_output_to_constant(const graph::output_port& port);
// One port per input of the node: the mapped node's default output (an empty port for an empty
// entry) where the source is in the map, else the source itself.
graph::output_port_list fold_inputs_from_map(const graph::node_base& node, const folded_value_map& map);
// Rebuilds `shape` from the port's value bounds (one dimension per value); false, with `shape`
// unchanged, when the bounds are not known. In a signed 32-bit output, 2^31 - 1 as an upper bound
// that differs from the lower one means unbounded.
bool evaluate_output_as_partial_shape(const graph::output_port& port, core::partial_shape& shape);

// The value-symbol propagation of operations with one data input (input 0).
bool propagate_value_symbols_through_input0(const graph::node_base& node, graph::symbol_lists& symbols);

std::shared_ptr<ops::element_type_conversion_op> make_conversion_of_node(const graph::node_ptr& node,
                                                                         core::element_type type);
std::shared_ptr<graph::constant_node> make_constant_from_tensor(const core::tensor_handle& tensor);

}  // namespace inferium::ops
