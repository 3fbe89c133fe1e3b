#pragma once
// Element-wise (first < second) with broadcasting, one boolean byte per element. Booleans compare as signed
// bytes; a NaN on either side gives false. Half-precision inputs evaluate through promoted types.

#include <memory>

#include "inferium/ops/op_bases.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

class less_op final : public comparison_binary_op_base {
 public:
  // The operation-set form: default specification, no inputs, not validated.
  less_op() : comparison_binary_op_base(default_broadcast_spec) {}
  // Connects the two inputs, stores the broadcast rule and validates.
  less_op(const graph::output_port& first, const graph::output_port& second,
          const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(less_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

std::shared_ptr<less_op> make_less_op(const graph::output_port& first, const graph::output_port& second,
                                      const core::broadcast_spec& spec = default_broadcast_spec);

}  // namespace inferium::ops
