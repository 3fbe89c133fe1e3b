#pragma once
// The second exclusive-or class: the same operation as logical_xor_op, registered in no operation set, so
// only code that names it creates it.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logical_xor_second_op)

class INFERIUM_API logical_xor_second_op final
    : public element_wise_binary_op<logical_xor_second_op, logical_binary_op_base, logical_xor_elements> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(logical_xor_second_op)
};

inline std::shared_ptr<logical_xor_second_op> make_logical_xor_second_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<logical_xor_second_op>(first, second, spec);
}

}  // namespace inferium::ops
