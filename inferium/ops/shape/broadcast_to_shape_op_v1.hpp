#pragma once
// Broadcast-to-shape, version 1: configured by a broadcast specification of three kinds (0
// explicit axes, 1 trailing, 2 start axis); always three inputs once validated, since a node with
// two inputs in trailing (or explicit, which then becomes trailing) kind gets a scalar 0 constant
// as its axes mapping.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"

namespace inferium::ops {

// Element type of the scalar 0 axes mapping that version 1 adds to itself.
inline constexpr core::element_type broadcast_v1_filler_element_type = core::element_type_i64;

INFERIUM_OP_DECLARE(broadcast_to_shape_op_v1)

class INFERIUM_API broadcast_to_shape_op_v1 final : public broadcast_to_shape_op_base {
 public:
  // The operation-set form: base mode trailing with axis 0, own specification {0, 0}; not validated.
  broadcast_to_shape_op_v1() = default;
  broadcast_to_shape_op_v1(const graph::output_port& data, const graph::output_port& target_shape,
                           const graph::output_port& axes_mapping, const core::broadcast_spec& spec);
  // The axes mapping is a new scalar 0 constant.
  broadcast_to_shape_op_v1(const graph::output_port& data, const graph::output_port& target_shape,
                           const core::broadcast_spec& spec);

  INFERIUM_OP_TABLE_RECORD(broadcast_to_shape_op_v1)
  const core::broadcast_spec& version_spec() const { return spec_; }
  // The broadcast specification under the 4-character name.
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(broadcast_mode_attribute_name, &broadcast_to_shape_op_v1::spec_,
                                           &visit_broadcast_spec_as_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Explicit-axes, trailing and start-axis modes.
  bool has_evaluate() const override;

 private:
  core::broadcast_spec spec_{core::broadcast_kind::none, 0};
};

// The base mode of a version-1 kind: 0 explicit axes, 2 start axis, anything else trailing.
INFERIUM_API broadcast_mode_spec broadcast_mode_of_spec(const core::broadcast_spec& spec);

INFERIUM_API std::shared_ptr<broadcast_to_shape_op_v1> make_broadcast_to_shape_op_v1(
    const graph::output_port& data, const graph::output_port& target_shape,
    const graph::output_port& axes_mapping, const core::broadcast_spec& spec);
INFERIUM_API std::shared_ptr<broadcast_to_shape_op_v1> make_broadcast_to_shape_op_v1(
    const graph::output_port& data, const graph::output_port& target_shape, const core::broadcast_spec& spec);

}  // namespace inferium::ops
