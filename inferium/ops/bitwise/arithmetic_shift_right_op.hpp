#pragma once
// The first input's integer elements shifted right by the low five bits of the second, copies of the
// sign bit shifted in. The inputs broadcast by the
// node's specification; boolean and real element types are refused. Host evaluation covers i32.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/bitwise/broadcast_op_base4.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(arithmetic_shift_right_op)

class INFERIUM_API arithmetic_shift_right_op final
    : public element_wise_binary_op<arithmetic_shift_right_op, integer_shift_op_base,
                                    arithmetic_shift_right_element> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(arithmetic_shift_right_op)
};

inline std::shared_ptr<arithmetic_shift_right_op> make_arithmetic_shift_right_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<arithmetic_shift_right_op>(first, second, spec);
}

}  // namespace inferium::ops
