#pragma once
// Output shapes of the resize classes. The routines run in validation (with the empty accessor,
// so that only constant producers supply values) and in host evaluation (with an accessor over
// the input tensors). A dynamic rank, dynamic dimensions or values that are not known lead to
// dynamic results, never to failures; every failure is a check failure naming the node.

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

class resize_op_base;

// Added to every scale before it multiplies a length, so that a scale such as 1/3 computed in
// float still reaches the intended length.
inline constexpr float resize_scale_epsilon = 1.0e-5f;

// Two shapes: data and target shape. The listed axes (ascending) take the target's values.
INFERIUM_API std::vector<core::partial_shape> resize_op_1_shape_infer(
    const graph::node_base& node, const std::set<std::int64_t>& axes,
    const std::vector<core::partial_shape>& input_shapes, const tensor_accessor& accessor);
// Two or three shapes: data, sizes or scales, optional axes. The paddings come back fitted to the
// data rank.
INFERIUM_API std::vector<core::partial_shape> resize_shape_infer_3(
    const resize_op_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::vector<std::int64_t>& padding_begin, std::vector<std::int64_t>& padding_end,
    const tensor_accessor& accessor);
// Three or four shapes: data, sizes, scales, optional axes.
INFERIUM_API std::vector<core::partial_shape> resize_shape_infer_4(
    const resize_op_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::vector<std::int64_t>& padding_begin, std::vector<std::int64_t>& padding_end,
    const tensor_accessor& accessor);

// Every input after the first must be one-dimensional (a dynamic rank passes).
INFERIUM_API void resize_check_rank1_inputs(const graph::node_base& node,
                                            const std::vector<core::partial_shape>& input_shapes);
INFERIUM_API void resize_check_rank1_input(const graph::node_base& node,
                                           const std::vector<core::partial_shape>& input_shapes,
                                           std::size_t k);
// The node's paddings resized to r entries (new entries 0).
INFERIUM_API void resize_paddings_for_rank(const resize_op_base& node, std::size_t r,
                                           std::vector<std::int64_t>& begin, std::vector<std::int64_t>& end);
// The axes from input k (when there is one), every one below r; without an axes input 0 to r - 1.
INFERIUM_API optional_value_list<std::int64_t> resize_axes(const graph::node_base& node, std::uint64_t k,
                                                           bool has_axes, std::size_t r,
                                                           const tensor_accessor& accessor);
// Every dimension enlarged by begin[i] + end[i].
INFERIUM_API core::partial_shape padded_partial_shape(const core::partial_shape& shape,
                                                      const std::vector<std::int64_t>& begin,
                                                      const std::vector<std::int64_t>& end);
INFERIUM_API void resize_dims_from_scales(core::partial_shape& shape, const std::vector<std::int64_t>& axes,
                                          const graph::node_base& node, std::uint64_t k,
                                          const tensor_accessor& accessor);
INFERIUM_API void resize_dims_from_sizes(core::partial_shape& shape, const std::vector<std::int64_t>& axes,
                                         const graph::node_base& node, std::uint64_t k,
                                         const tensor_accessor& accessor);
INFERIUM_API void set_axes_dynamic(core::partial_shape& shape, const std::vector<std::int64_t>& axes);

}  // namespace inferium::ops
