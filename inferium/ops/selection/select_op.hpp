#pragma once
// Element-wise choice: output = then where the boolean condition is true, else otherwise, all
// three inputs broadcast under the operation's specification. Inputs: 0 condition, 1 then,
// 2 else; one output of the merged then/else type.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(select_op)

class INFERIUM_API select_op final : public broadcasting_node {
 public:
  // The operation-set form: default specification, no inputs, not validated.
  select_op() : broadcasting_node(default_broadcast_spec) {}
  // Connects the three inputs, stores the broadcast rule and validates.
  select_op(const graph::output_port& condition, const graph::output_port& then_value,
            const graph::output_port& else_value, const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(select_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // Known exactly only when the condition is known exactly: then the node evaluated on the
  // inputs' lower (upper) bounds.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool has_evaluate() const override;
};

// The output shape of the three input shapes (condition, then, else) under the node's
// specification. Axis-aligned: the then shape fixes the rank and the else and then the condition
// shape are aligned to it. Otherwise: the else shape combined with the then shape, then with the
// condition shape. Shapes that do not combine and an unknown kind are check failures naming the
// node.
INFERIUM_API std::vector<core::partial_shape> select_shape_infer(
    const select_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<select_op> make_select_op(
    const graph::output_port& condition, const graph::output_port& then_value,
    const graph::output_port& else_value, const core::broadcast_spec& spec = default_broadcast_spec);

}  // namespace inferium::ops
