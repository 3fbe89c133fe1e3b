#pragma once
// Element-wise logical and of two boolean inputs with broadcasting: any non-zero byte counts as true, the
// output holds 0 or 1. Only boolean inputs evaluate.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logical_and_op)

class INFERIUM_API logical_and_op final
    : public element_wise_binary_op<logical_and_op, logical_binary_op_base, logical_and_elements> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(logical_and_op)
};

inline std::shared_ptr<logical_and_op> make_logical_and_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<logical_and_op>(first, second, spec);
}

// 1 when both bytes are non-zero, else 0 (only the low byte of each argument is read).
INFERIUM_API std::uint8_t logical_and_function(std::uint32_t a, std::uint32_t b);

}  // namespace inferium::ops
