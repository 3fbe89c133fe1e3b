#pragma once
// Element-wise (first <= second) with broadcasting, one boolean byte per element. Integers compare by their
// signedness, booleans as signed bytes; a NaN on either side gives false.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(less_equal_op)

class INFERIUM_API less_equal_op final
    : public element_wise_binary_op<less_equal_op, comparison_binary_op_base, less_equal_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(less_equal_op)
};

inline std::shared_ptr<less_equal_op> make_less_equal_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<less_equal_op>(first, second, spec);
}

}  // namespace inferium::ops
