#pragma once
// Element-wise addition of two tensors under a broadcast specification. Integer sums wrap in the element
// width. The 16-bit floats evaluate through promoted types.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(element_wise_add)

class INFERIUM_API element_wise_add_op final
    : public element_wise_binary_op<element_wise_add_op, arithmetic_binary_op_base, add_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(element_wise_add)
};

inline std::shared_ptr<element_wise_add_op> make_element_wise_add_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<element_wise_add_op>(first, second, spec);
}

}  // namespace inferium::ops
