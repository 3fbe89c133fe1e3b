#pragma once
// Rounds every element down to a whole number (f16 and bf16 through 32-bit floats); integers pass
// unchanged.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(floor_op)

class INFERIUM_API floor_op final : public element_wise_unary_op<floor_op, unary_op_base, floor_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  // Integer tensors are copied in one block (integer_copy_kernel); floats round element by element.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  INFERIUM_OP_TABLE_RECORD(floor_op)
};

inline std::shared_ptr<floor_op> make_floor_op(const graph::output_port& input) {
  return std::make_shared<floor_op>(input);
}

}  // namespace inferium::ops
