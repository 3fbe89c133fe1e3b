#pragma once
// The hyperbolic cosine of every element, computed as the cosine operation computes the cosine:
// single precision for f32, integers through the double-precision routine, rounded.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(unary_math_routine_op)

class INFERIUM_API unary_math_routine_op final
    : public element_wise_unary_op<unary_math_routine_op, unary_op_base, hyperbolic_cosine_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(unary_math_routine_op)
};

inline std::shared_ptr<unary_math_routine_op> make_unary_math_routine_op(const graph::output_port& input) {
  return std::make_shared<unary_math_routine_op>(input);
}

}  // namespace inferium::ops
