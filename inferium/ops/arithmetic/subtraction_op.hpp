#pragma once
// Element-wise subtraction (first minus second) under a broadcast specification. Integer differences wrap in
// the element width. The 16-bit floats evaluate through promoted types.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(subtraction_op)

class INFERIUM_API subtraction_op final
    : public element_wise_binary_op<subtraction_op, arithmetic_binary_op_base, subtract_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(subtraction_op)
};

inline std::shared_ptr<subtraction_op> make_subtraction_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<subtraction_op>(first, second, spec);
}

}  // namespace inferium::ops
