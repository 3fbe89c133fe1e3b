#pragma once
// Element-wise (first != second) with broadcasting, one boolean byte per element; booleans compare their
// bytes, and a NaN on either side gives true.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(not_equal_op)

class INFERIUM_API not_equal_op final
    : public element_wise_binary_op<not_equal_op, comparison_binary_op_base, not_equal_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(not_equal_op)
};

inline std::shared_ptr<not_equal_op> make_not_equal_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<not_equal_op>(first, second, spec);
}

}  // namespace inferium::ops
