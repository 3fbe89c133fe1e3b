#pragma once
// Element-wise remainder of integer division truncated toward zero: the result has the sign of the
// dividend. A zero divisor is the integer division error; the smallest value over -1 gives 0.
// Value bounds come from the inputs' bounds through the remainder interval rules
// (remainder_bounds.hpp).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(elementwise_remainder_op)

class INFERIUM_API elementwise_remainder_op final
    : public element_wise_binary_op<elementwise_remainder_op, arithmetic_binary_op_base, remainder_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(elementwise_remainder_op)
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
};

inline std::shared_ptr<elementwise_remainder_op> make_elementwise_remainder_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<elementwise_remainder_op>(first, second, spec);
}

}  // namespace inferium::ops
