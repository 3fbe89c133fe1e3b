#pragma once
// Element-wise (first < second) with broadcasting, one boolean byte per element. Booleans compare as signed
// bytes; a NaN on either side gives false. Half-precision inputs evaluate through promoted types.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(less_op)

class INFERIUM_API less_op final
    : public element_wise_binary_op<less_op, comparison_binary_op_base, less_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(less_op)
};

inline std::shared_ptr<less_op> make_less_op(const graph::output_port& first,
                                             const graph::output_port& second,
                                             const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<less_op>(first, second, spec);
}

}  // namespace inferium::ops
