#pragma once
// Broadcast-to-shape, version 3: the mode specification is the attribute; two inputs (data,
// target shape) in every mode but explicit axes, which takes the axes mapping as a third input.
// Adds the two-way mode, in which the data may also enlarge the target.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(broadcast_to_shape_op_v3)

class INFERIUM_API broadcast_to_shape_op_v3 final : public broadcast_to_shape_op_base {
 public:
  // The operation-set form: trailing mode, axis 0; no inputs, not validated.
  broadcast_to_shape_op_v3() = default;
  broadcast_to_shape_op_v3(const graph::output_port& data, const graph::output_port& target_shape,
                           const graph::output_port& axes_mapping, const broadcast_mode_spec& spec);
  broadcast_to_shape_op_v3(const graph::output_port& data, const graph::output_port& target_shape,
                           const broadcast_mode_spec& spec = default_broadcast_mode_spec);

  INFERIUM_OP_TABLE_RECORD(broadcast_to_shape_op_v3)
  // The mode specification under its 4-character name.
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(broadcast_mode_attribute_name,
                                           &broadcast_to_shape_op_v3::mode_spec_,
                                           &visit_broadcast_mode_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  broadcast_axes_result broadcast_axes() const override;
  // Every mode is evaluated on the host.
  bool has_evaluate() const override;
};

// The two-way output shape of data P and target T: both padded at the front with 1s to the larger
// rank; static lengths must be equal or one of them 1 (check failure naming the node and both);
// otherwise the dimension that cannot be 1, or the span of both intervals.
INFERIUM_API core::partial_shape two_way_broadcast_shape(const graph::node_base& node,
                                                         const core::partial_shape& data,
                                                         const core::partial_shape& target);
// The output axes before the data's first aligned axis and those where the data length differs.
INFERIUM_API broadcast_axes_result two_way_broadcast_axes(const core::static_shape& data,
                                                          const core::static_shape& output);

INFERIUM_API std::shared_ptr<broadcast_to_shape_op_v3> make_broadcast_to_shape_op_v3(
    const graph::output_port& data, const graph::output_port& target_shape,
    const graph::output_port& axes_mapping, const broadcast_mode_spec& spec);
INFERIUM_API std::shared_ptr<broadcast_to_shape_op_v3> make_broadcast_to_shape_op_v3(
    const graph::output_port& data, const graph::output_port& target_shape,
    const broadcast_mode_spec& spec = default_broadcast_mode_spec);

}  // namespace inferium::ops
