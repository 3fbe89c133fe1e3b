#pragma once
// The remainder of division rounded down: a non-zero remainder takes the sign of the divisor.
// Signed and float elements compute a - floor(a / b) * b in double precision, unsigned ones the
// unsigned remainder; an integer divisor of 0 is the integer division error, a float one gives NaN.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(floor_modulo_op)

class INFERIUM_API floor_modulo_op final
    : public element_wise_binary_op<floor_modulo_op, arithmetic_binary_op_base, floor_modulo_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  // The remainder is not monotone in either operand, so the corners of the input bounds say
  // nothing about the output's: no bounds are derived.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  INFERIUM_OP_TABLE_RECORD(floor_modulo_op)
};

inline std::shared_ptr<floor_modulo_op> make_floor_modulo_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<floor_modulo_op>(first, second, spec);
}

}  // namespace inferium::ops
