#pragma once
// Element-wise smaller of the two inputs with broadcasting. The first operand wins ties (+0 against -0)
// and keeps its NaN; a NaN second operand gives the first. 16-bit floats of both kinds are evaluated
// through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(elementwise_minimum_op)

class INFERIUM_API elementwise_minimum_op final
    : public element_wise_binary_op<elementwise_minimum_op, arithmetic_binary_op_base, minimum_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(elementwise_minimum_op)
  // The types the class declares evaluable: brain floats are left out, although evaluation takes
  // them through 32-bit floats when asked.
  bool has_evaluate() const override {
    return input_element_type(0) != core::element_type_bf16 && element_wise_binary_op::has_evaluate();
  }
};

inline std::shared_ptr<elementwise_minimum_op> make_elementwise_minimum_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<elementwise_minimum_op>(first, second, spec);
}

}  // namespace inferium::ops
