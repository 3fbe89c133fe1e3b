#pragma once
// The output-shape rule that both versions of the broadcast-to-shape operation run when they are
// validated, with the per-mode checks in their shape-inference form and the readers of the input
// values it needs. The target shape comes, in that order, from the tensor accessor, a constant
// feeding input 1, the value bounds of input 1, or a joining node whose inputs are (partly)
// constants; without it the output has a known rank when the length of the target-shape input is
// known, and a dynamic rank otherwise.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"

namespace inferium::ops {

// The one-element list of output shapes for the input shapes (data, target shape and, in
// explicit-axes mode, axes mapping). Check failures name the node.
INFERIUM_API std::vector<core::partial_shape> broadcast_to_shape_output_shapes(
    const broadcast_to_shape_op_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);
// The same after checking the number of shapes against the mode (3 in explicit-axes mode, else 2).
INFERIUM_API std::vector<core::partial_shape> broadcast_to_shape_output_shapes_checked(
    const broadcast_to_shape_op_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// The value of input i as unsigned 64-bit values: from the accessor, else from a constant feeding
// the input; nothing otherwise.
INFERIUM_API std::optional<std::vector<std::uint64_t>> input_values_as_uint64(
    const graph::node_base& node, std::uint64_t i, const tensor_accessor& accessor);
// `count` elements of `data` as unsigned 64-bit values: floats below 0 (and NaN) give 0, values
// at or above 2^64 the largest value, others are truncated toward zero; signed integers are
// sign-extended, unsigned ones zero-extended; the packed 4-bit types are read nibble by nibble
// (low nibble first, i4 sign-extended). A null pointer is a check failure; other element types a
// general error.
INFERIUM_API std::vector<std::uint64_t> raw_values_as_uint64(core::element_type type, const void* data,
                                                             std::uint64_t count);

// The target shape of a broadcast-to-shape node as a partial shape, when any source knows it.
// Values are lengths: a negative value is a check failure naming the node.
INFERIUM_API std::optional<core::partial_shape> broadcast_target_from_input(const graph::node_base& node,
                                                                            const tensor_accessor& accessor);

// Plain copy assignment of a partial shape (rank flag, static-ness and dimensions).
INFERIUM_API void partial_shape_copy_assign(core::partial_shape& destination,
                                            const core::partial_shape& source);

// The mode rules on partial shapes, each only where both ranks are static.
INFERIUM_API void trailing_broadcast_infer_check(const graph::node_base& node,
                                                 const core::partial_shape& data,
                                                 const core::partial_shape& target);
INFERIUM_API core::partial_shape start_axis_broadcast_output_shapes(const graph::node_base& node,
                                                                    const core::partial_shape& data,
                                                                    const core::partial_shape& target,
                                                                    const broadcast_mode_spec& spec);
INFERIUM_API core::partial_shape two_way_broadcast_output_shapes(const graph::node_base& node,
                                                                 const core::partial_shape& data,
                                                                 core::partial_shape& target);
INFERIUM_API void explicit_axes_infer_check(const graph::node_base& node, const core::partial_shape& data,
                                            const std::vector<std::uint64_t>& mapping,
                                            const core::partial_shape& target);

}  // namespace inferium::ops
