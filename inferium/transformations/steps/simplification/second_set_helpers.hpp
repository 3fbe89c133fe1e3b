#pragma once
// Shape and axis predicates and the rewrite routines that the simplification steps run as their
// callbacks: counting dynamic dimensions, finding the unit axes one shape has that another lacks,
// comparing a constant axis input with a node's own axis, replacing a node by one reshape to its
// (almost) static output shape, and folding chains of reshapes, squeezes, unsqueezes and gathers.
// The routines answer true exactly when they changed the graph and raise nothing of their own:
// every condition they rely on is tested first and answered with false.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

// Element type of every shape and axis constant that these routines build.
inline constexpr core::element_type simplification_index_type = core::element_type_i64;

// The port that feeds input `i` of the node, as a mutable port.
graph::output_port input_source_port(const graph::node_ptr& node, std::uint64_t i);
// The values of the constant as signed 64-bit integers; empty for a constant of a type that does not
// read as numbers.
std::vector<std::int64_t> constant_int64_values(const graph::constant_node& constant);
// Both nodes are constants of the same shape holding the same values.
bool constant_values_equal(const graph::node_ptr& a, const graph::node_ptr& b);

// Number of values a dimension interval holds (0 for the empty interval at the top).
std::int64_t dimension_value_count(const core::dimension& d);
// Equal intervals, or both holding more than one value.
bool dimensions_alike(const core::dimension& a, const core::dimension& b);
// Both ranks dynamic, or equal static ranks with every pair of dimensions alike.
bool partial_shapes_alike(const core::partial_shape& a, const core::partial_shape& b);

// 0 for a static shape; otherwise the number of dimensions that are not static (the rank must then
// be static).
std::uint64_t count_non_static_dimensions(const core::partial_shape& shape);
// Indices into the longer shape `a` of its static unit dimensions that have no alike partner in the
// shorter shape `b` (walked in order). Both ranks must be static.
std::vector<std::int64_t> removed_unit_axes(const core::partial_shape& a, const core::partial_shape& b);
// Indices into the longer shape `y` of its static unit dimensions that the shorter shape `x` lacks.
std::vector<std::int64_t> inserted_unit_axes(const core::partial_shape& x, const core::partial_shape& y);
// The axis plus the port's rank when the axis is negative and the rank static; else the axis.
std::int64_t normalize_axis_for_port(std::int64_t axis, const graph::const_output_port& port);
// Node `b`'s input 1 is a one-value constant equal (directly or after normalising both) to the axis
// attribute of the concatenation `a`; with `require_unit`, b's last output also has a static length
// of 1 at that axis.
bool input_axis_matches_node_axis(const graph::node_ptr& a, const graph::node_ptr& b, bool require_unit);
// The node is a reshape whose constant target, with a 1 inserted at position 1, is the static shape
// of its data input.
bool reshape_removes_axis_one(const graph::node_ptr& node);
// The node is a squeeze whose one constant axis, normalised against its data input, is 1.
bool squeeze_of_axis_one(const graph::node_ptr& node);

// Replaces `old_node` by `new_node` keeping the old node's name and runtime attributes; false, with
// nothing changed, when that would connect a graph output straight to a graph input.
bool replace_node_keep_name_checked(const graph::node_ptr& old_node, const graph::node_ptr& new_node);

// Replaces a node whose output has a static, non-zero rank and at most one non-static dimension by
// one reshape to that shape (of the data before a feeding reshape, squeeze or unsqueeze), or lets
// its readers read that data directly when it already has the shape.
bool replace_with_static_reshape(const graph::node_ptr& node);
// A squeeze (unsqueeze) of `data` by the axes replaces `node` when its output shape is alike to the
// node's.
bool make_squeeze_and_replace(const graph::output_port& data, const std::vector<std::int64_t>& axes,
                              const graph::node_ptr& node);
bool make_unsqueeze_and_replace(const graph::output_port& data, const std::vector<std::int64_t>& axes,
                                const graph::node_ptr& node);

// Bypasses a gather that selects everything in order, or turns a single-index gather on a unit axis
// into a squeeze.
bool simplify_gather(const graph::node_ptr& node);
// Bypasses a reshape-like node whose output equals its input, or merges it with a feeding reshape,
// squeeze or unsqueeze that only it reads.
bool fold_reshape_pair(const graph::node_ptr& node);
// Folds an unsqueeze into one reshape, or with a feeding squeeze or unsqueeze into nothing, one
// squeeze or one unsqueeze.
bool fold_unsqueeze_chain(const graph::node_ptr& node);
// The mirror image for a squeeze.
bool fold_squeeze_chain(const graph::node_ptr& node);

// Casts and the squeeze builder that the steps use on matched nodes.
std::shared_ptr<ops::length_one_axis_removal_op_v1> cast_to_squeeze_op(const graph::node_ptr& node);
std::shared_ptr<ops::concatenation_op> cast_to_concatenate_op(const graph::node_ptr& node);
// A squeeze of `data` by the default output of the axes node.
std::shared_ptr<ops::length_one_axis_removal_op_v1> make_squeeze_op(const graph::output_port& data,
                                                                    const graph::node_ptr& axes);

}  // namespace inferium::transformations
