#pragma once
// The inverse cosine of every element; integers through the double-precision routine, rounded to
// the nearest whole number.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"
#include "inferium/ops/math/inverse_function_can_evaluate.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(inverse_circular_op_a)

class INFERIUM_API inverse_circular_op_a final
    : public element_wise_unary_op<inverse_circular_op_a, unary_op_base, inverse_cosine_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  // f16, f32, i32, i64, u32 and u64; bf16 still evaluates through 32-bit floats when asked.
  bool has_evaluate() const override { return inverse_function_can_evaluate(input_element_type(0)); }
  INFERIUM_OP_TABLE_RECORD(inverse_circular_op_a)
};

inline std::shared_ptr<inverse_circular_op_a> make_inverse_circular_op_a(const graph::output_port& input) {
  return std::make_shared<inverse_circular_op_a>(input);
}

}  // namespace inferium::ops
