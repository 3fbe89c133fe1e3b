#pragma once
// Softplus: y = ln(1 + e^x) element by element on floating-point data; inputs at or above
// ln(largest finite f32) give x itself, so the exponential never overflows. 32-bit floats are
// evaluated directly, 16-bit floats through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(log_one_plus_exp_op)

class INFERIUM_API log_one_plus_exp_op final : public unary_op_base {
 public:
  log_one_plus_exp_op() = default;
  explicit log_one_plus_exp_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(log_one_plus_exp_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<log_one_plus_exp_op> make_log_one_plus_exp_op(const graph::output_port& data);

}  // namespace inferium::ops
