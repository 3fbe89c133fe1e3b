#pragma once
// Element-wise multiplication of two tensors under a broadcast specification. Integer products wrap (the low
// bits of the full product are kept). The 16-bit floats evaluate through promoted types.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(multiply_op)

class INFERIUM_API multiply_op final
    : public element_wise_binary_op<multiply_op, arithmetic_binary_op_base, multiply_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(multiply_op)
};

inline std::shared_ptr<multiply_op> make_multiply_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<multiply_op>(first, second, spec);
}

}  // namespace inferium::ops
