#pragma once
// Swish: y = x / (1 + exp(-beta x)) element by element on floating-point data. Input 0 is the
// data; the optional input 1 holds beta, a scalar of the data's element type (1 without it).
// 32-bit floats are evaluated directly, 16-bit floats through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sigmoid_weighted_activation_op)

class INFERIUM_API sigmoid_weighted_activation_op final : public op_base {
 public:
  // The operation-set form: no inputs, not validated.
  sigmoid_weighted_activation_op() = default;
  explicit sigmoid_weighted_activation_op(const graph::output_port& data);
  sigmoid_weighted_activation_op(const graph::output_port& data, const graph::output_port& beta);

  INFERIUM_OP_TABLE_RECORD(sigmoid_weighted_activation_op)
  void validate_node() override;
  // One port builds the one-input form, two or more the two-input form over the first two; an
  // empty list is an out-of-range error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<sigmoid_weighted_activation_op> make_sigmoid_weighted_activation_op(
    const graph::output_port& data);
INFERIUM_API std::shared_ptr<sigmoid_weighted_activation_op> make_sigmoid_weighted_activation_op(
    const graph::output_port& data, const graph::output_port& beta);

}  // namespace inferium::ops
