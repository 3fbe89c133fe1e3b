#pragma once
// The arithmetic sequence start, start + step, ... before stop of three scalar inputs of one
// element type, which is also the output's; a zero step is an error.

#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/arithmetic_sequence_shape.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(arithmetic_sequence_op)

class INFERIUM_API arithmetic_sequence_op final : public op_base {
 public:
  arithmetic_sequence_op() = default;
  arithmetic_sequence_op(const graph::output_port& start, const graph::output_port& stop,
                         const graph::output_port& step);

  INFERIUM_OP_TABLE_RECORD(arithmetic_sequence_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<arithmetic_sequence_op> make_arithmetic_sequence_op(
    const graph::output_port& start, const graph::output_port& stop, const graph::output_port& step);

}  // namespace inferium::ops
