#pragma once
// Builders of the single operations that rewrite steps put into a model: each makes one node over
// the given ports (a node given in place of a port is read through its default output), so that
// the steps do not each spell out the same constructor calls.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"

namespace inferium::transformations {

// Element type of the shape-of nodes these builders make, and of the index constants built
// beside them.
inline constexpr core::element_type built_shape_element_type = core::element_type_i64;

// A concatenation over every output of each listed node, in list order and output order; a null
// entry contributes nothing.
std::shared_ptr<ops::concatenation_op> make_concatenate_node_from_nodes(const graph::node_list& nodes,
                                                                        std::int32_t axis);
std::shared_ptr<ops::concatenation_op> make_concatenate_node(const graph::output_port_list& ports,
                                                             std::int32_t axis);
// The data broadcast to the target shape with trailing axes lined up.
std::shared_ptr<ops::broadcast_to_shape_op_v3> make_numpy_broadcast_node(const graph::node_ptr& data,
                                                                         const graph::node_ptr& target_shape);
// A gather without batch dimensions.
std::shared_ptr<ops::gather_op_3> make_gather_b_node(const graph::output_port& data,
                                                     const graph::node_ptr& indices,
                                                     const graph::node_ptr& axis);
std::shared_ptr<ops::gather_op_3> make_gather_b_node(const graph::node_ptr& data,
                                                     const graph::node_ptr& indices,
                                                     const graph::node_ptr& axis);
// The port's shape as a list of built_shape_element_type.
std::shared_ptr<ops::shape_of_typed_op> make_shape_of_typed_node(const graph::output_port& port);
// The node's shape: a constant when the shape is static (the shape-of folded), else the
// shape-of node itself.
graph::node_ptr make_folded_shape_of(const graph::node_ptr& node);
std::shared_ptr<ops::arithmetic_sequence_typed_op> make_range_node(const graph::node_ptr& start,
                                                                   const graph::node_ptr& stop,
                                                                   const graph::node_ptr& step,
                                                                   core::element_type type);
// The same, also appended to `nodes`.
std::shared_ptr<ops::arithmetic_sequence_typed_op> make_range_node(graph::node_list& nodes,
                                                                   const graph::node_ptr& start,
                                                                   const graph::node_ptr& stop,
                                                                   const graph::node_ptr& step,
                                                                   core::element_type type);
std::shared_ptr<ops::insert_unit_axes_op> make_unsqueeze_node(const graph::output_port& data,
                                                              const graph::node_ptr& axes);
// A strided slice with all five masks given.
std::shared_ptr<ops::strided_slice_op> make_strided_slice_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask, const std::vector<std::int64_t>& new_axis_mask,
    const std::vector<std::int64_t>& shrink_axis_mask, const std::vector<std::int64_t>& ellipsis_mask);
// A strided slice with the begin and end masks and empty new-axis, shrink-axis and ellipsis masks.
std::shared_ptr<ops::strided_slice_op> make_strided_slice_with_masks_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask);

}  // namespace inferium::transformations
