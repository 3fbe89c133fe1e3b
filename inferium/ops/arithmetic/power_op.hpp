#pragma once
// Element-wise power, input 0 raised to input 1, with broadcasting. f32 uses the single-precision power;
// integers go through double precision and are converted toward zero, saturating at the type's limits
// (NaN gives 0).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(power_op)

class INFERIUM_API power_op final
    : public element_wise_binary_op<power_op, arithmetic_binary_op_base, power_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(power_op)
};

inline std::shared_ptr<power_op> make_power_op(const graph::output_port& first,
                                               const graph::output_port& second,
                                               const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<power_op>(first, second, spec);
}

}  // namespace inferium::ops
