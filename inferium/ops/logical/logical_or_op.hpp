#pragma once
// Element-wise logical or of two boolean inputs with broadcasting: any non-zero byte counts as true, the
// output holds 0 or 1. Only boolean inputs evaluate.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logical_or_op)

class INFERIUM_API logical_or_op final
    : public element_wise_binary_op<logical_or_op, logical_binary_op_base, logical_or_elements> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(logical_or_op)
};

inline std::shared_ptr<logical_or_op> make_logical_or_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<logical_or_op>(first, second, spec);
}

// 1 when either byte is non-zero, else 0 (only the low byte of each argument is read).
INFERIUM_API std::uint8_t logical_or_function(std::uint32_t a, std::uint32_t b);

}  // namespace inferium::ops
