#pragma once
// The first input's integer elements shifted left by the low five bits of the second (bits shifted out
// are lost). The inputs broadcast by the
// node's specification; boolean and real element types are refused. Host evaluation covers i32.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/bitwise/broadcast_op_base4.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(shift_left_op)

class INFERIUM_API shift_left_op final
    : public element_wise_binary_op<shift_left_op, integer_shift_op_base, shift_left_element> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(shift_left_op)
};

inline std::shared_ptr<shift_left_op> make_shift_left_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<shift_left_op>(first, second, spec);
}

}  // namespace inferium::ops
