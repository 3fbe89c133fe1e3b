#pragma once
// Rounds every element up to a whole number (f16 through 32-bit floats); integers pass unchanged.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(ceiling_op)

class INFERIUM_API ceiling_op final
    : public element_wise_unary_op<ceiling_op, unary_op_base, ceiling_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  // Through ceiling_kernel: integer tensors copied in one block, f16 and f32 rounded up.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  INFERIUM_OP_TABLE_RECORD(ceiling_op)
};

inline std::shared_ptr<ceiling_op> make_ceiling_op(const graph::output_port& input) {
  return std::make_shared<ceiling_op>(input);
}

}  // namespace inferium::ops
