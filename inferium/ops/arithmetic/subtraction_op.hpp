#pragma once
// Element-wise subtraction (first minus second) under a broadcast specification. Integer differences wrap in
// the element width; signed and unsigned types of one width share one kernel. Other element types evaluate
// through promoted types (16-bit floats) or not at all.

#include <memory>

#include "inferium/ops/op_bases.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

class subtraction_op final : public arithmetic_binary_op_base {
 public:
  // The operation-set form: default specification, no inputs, not validated.
  subtraction_op() : arithmetic_binary_op_base(default_broadcast_spec) {}
  // Connects the two inputs, stores the broadcast rule and validates.
  subtraction_op(const graph::output_port& first, const graph::output_port& second,
                 const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(subtraction_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

std::shared_ptr<subtraction_op> make_subtraction_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec);

}  // namespace inferium::ops
