#pragma once
// Softsign: y = x / (1 + |x|) element by element on floating-point data, a smooth map onto
// (-1, 1). 32- and 64-bit floats are evaluated directly, 16-bit floats through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(ratio_to_one_plus_abs_op)

class INFERIUM_API ratio_to_one_plus_abs_op final : public unary_op_base {
 public:
  ratio_to_one_plus_abs_op() = default;
  explicit ratio_to_one_plus_abs_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(ratio_to_one_plus_abs_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<ratio_to_one_plus_abs_op> make_ratio_to_one_plus_abs_op(
    const graph::output_port& data);

}  // namespace inferium::ops
