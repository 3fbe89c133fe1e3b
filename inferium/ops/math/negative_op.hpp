#pragma once
// Element-wise negation: f32 flips the sign bit (0.0 gives -0.0, a NaN keeps its payload), integers wrap
// (the smallest value maps to itself). Boolean and string inputs fail validation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(negative_op)

class INFERIUM_API negative_op final
    : public element_wise_unary_op<negative_op, unary_op_base, negative_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(negative_op)
};

inline std::shared_ptr<negative_op> make_negative_op(const graph::output_port& input) {
  return std::make_shared<negative_op>(input);
}

}  // namespace inferium::ops
