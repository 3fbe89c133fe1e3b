#pragma once
// The hyperbolic sine of every element; integers through the double-precision hyperbolic sine,
// rounded to the nearest whole number.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(rounded_function_op)

class INFERIUM_API rounded_function_op final
    : public element_wise_unary_op<rounded_function_op, unary_op_base, rounded_hyperbolic_sine_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(rounded_function_op)
};

inline std::shared_ptr<rounded_function_op> make_rounded_function_op(const graph::output_port& input) {
  return std::make_shared<rounded_function_op>(input);
}

}  // namespace inferium::ops
