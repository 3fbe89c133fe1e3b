#pragma once
// Shape rule of removing axes of length one: without an axes input every dimension that is 1 is
// removed; with one, the listed axes (negative values count from the end; repeats count once) are
// removed where their dimension may be 1 and kept where it cannot be. A dimension that is not
// known to be 1 but may be makes the output rank dynamic when the removal depends on it.

#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// The first version's rule: one output shape from one or two input shapes.
INFERIUM_API std::vector<core::partial_shape> infer_length_one_axis_removal_shape_v1(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

// The second version's rule: the first version's, except that with `dynamic_on_uncertain_axes` set
// a listed axis whose dimension may be 1 without being a single value gives a dynamic rank.
INFERIUM_API std::vector<core::partial_shape> infer_length_one_axis_removal_shape_v2(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor, bool dynamic_on_uncertain_axes);

// Evaluation shared by both versions: the shapes of the input tensors as partial shapes, for the
// rule, with an accessor over the tensors.
INFERIUM_API std::vector<core::partial_shape> tensor_shapes_as_partial_shapes(
    const graph::tensor_list& tensors);
// Gives the single output tensor the (static) shape and copies the data bytes of input 0. An output
// list of another size, a shape that is not static, or an output whose byte size differs from the
// data's once shaped, is a check failure.
INFERIUM_API bool write_length_one_axis_removal_output(graph::tensor_list& outputs,
                                                       const graph::tensor_list& inputs,
                                                       const core::partial_shape& shape);

}  // namespace inferium::ops
