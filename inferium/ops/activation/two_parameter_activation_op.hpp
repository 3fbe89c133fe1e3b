#pragma once
// The hard sigmoid max(0, min(1, alpha x + beta)) as a node whose two parameters arrive as scalar
// inputs: 0 data, 1 alpha, 2 beta, all of one element type. Output: the data's type and shape.
// The class has no host evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(two_parameter_activation_op)

class INFERIUM_API two_parameter_activation_op final : public op_base {
 public:
  two_parameter_activation_op() = default;
  two_parameter_activation_op(const graph::output_port& data, const graph::output_port& alpha,
                              const graph::output_port& beta);

  INFERIUM_OP_TABLE_RECORD(two_parameter_activation_op)
  // A static alpha or beta shape must be a scalar; the three element types must be equal (a
  // dynamic type matches only a dynamic type). Check failures name the node.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<two_parameter_activation_op> make_two_parameter_activation_op(
    const graph::output_port& data, const graph::output_port& alpha, const graph::output_port& beta);

}  // namespace inferium::ops
