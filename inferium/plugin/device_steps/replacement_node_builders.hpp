#pragma once
// Factory functions with which the device rewrite steps build their replacement nodes: each makes
// one operation node over the default outputs of the given nodes (an empty port for a null node),
// lets the operation validate itself and returns it; a validation failure propagates. Element-wise
// builders use numpy-style broadcasting. Beside them: the match context maker of the step
// constructors, the lookup of a value matched by one of two alternative pattern nodes, and the
// convolution type-list appender.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"

namespace inferium::transformations {

// The node's default output; an empty port for a null node.
graph::output_port output_port_from_node(const graph::node_ptr& node);

graph::node_ptr make_add_op_from_port(const graph::output_port& a, const graph::node_ptr& b);
graph::node_ptr make_add_op(const graph::node_ptr& a, const graph::node_ptr& b);
graph::node_ptr make_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b);
graph::node_ptr make_multiply_op_b(const graph::node_ptr& a, const graph::node_ptr& b);
graph::node_ptr make_multiply_op_with_port(const graph::node_ptr& a, const graph::output_port& b);
graph::node_ptr make_subtract_op(const graph::node_ptr& a, const graph::node_ptr& b);
graph::node_ptr make_matrix_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b,
                                                   const bool& transpose_a, const bool& transpose_b);
graph::node_ptr make_reduce_sum_op(const graph::node_ptr& data, const graph::node_ptr& axes,
                                   const bool& keep_dimensions);
graph::node_ptr make_reshape_op(const graph::node_ptr& data, const graph::node_ptr& target_shape,
                                const bool& special_zero);
graph::node_ptr make_slice_op(const graph::output_port& data, const graph::node_ptr& start,
                              const graph::node_ptr& stop, const graph::node_ptr& step);
graph::node_ptr make_split_op(const graph::node_ptr& data, const graph::node_ptr& axis,
                              const std::int64_t& parts);
graph::node_ptr make_transpose_op(const graph::node_ptr& data, const graph::node_ptr& order);

// Constants by the value-count rule: one value fills every element, otherwise the count must equal
// the element count (a check failure naming the shape and both counts).
std::shared_ptr<graph::constant_node> make_constant_from_uint64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::uint64_t>& values);
std::shared_ptr<graph::constant_node> make_constant_filled_with_int32(core::element_type type,
                                                                      const core::static_shape& shape,
                                                                      std::int32_t value);
std::shared_ptr<graph::constant_node> make_constant_from_int32_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int32_t>& values);

// In-place forms over nodes (the same nodes as the builders above).
graph::node_ptr construct_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b);
graph::node_ptr construct_reshape_op_from_nodes(const graph::node_ptr& data,
                                                const graph::node_ptr& target_shape,
                                                const bool& special_zero);
graph::node_ptr construct_slice_op_from_nodes(const graph::node_ptr& data, const graph::node_ptr& start,
                                              const graph::node_ptr& stop, const graph::node_ptr& step);

std::shared_ptr<match_context> make_match_context(const graph::node_ptr& root, const char* name);

// The value matched by `first`, else the one matched by `second`; neither is a general error naming
// the second pattern node.
const graph::output_port& matched_value_of_either(const pattern_value_map& map, const graph::node_ptr& first,
                                                  const graph::node_ptr& second);

// Appends the convolution's type record (hash computed) to the list.
void append_convolution_type_record(std::vector<core::type_info_record>& types);

}  // namespace inferium::transformations
