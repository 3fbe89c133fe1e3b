#pragma once
// Element-wise larger of the two inputs with broadcasting. The first operand wins ties (+0 against -0)
// and keeps its NaN; a NaN second operand gives the first.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(elementwise_maximum_op)

class INFERIUM_API elementwise_maximum_op final
    : public element_wise_binary_op<elementwise_maximum_op, arithmetic_binary_op_base, maximum_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(elementwise_maximum_op)
};

inline std::shared_ptr<elementwise_maximum_op> make_elementwise_maximum_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<elementwise_maximum_op>(first, second, spec);
}

}  // namespace inferium::ops
