#pragma once
// e to the power of every element; integers through the double-precision exponential, converted
// toward zero (0 for negative inputs, the largest value where the result does not fit).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(exponential_op)

class INFERIUM_API exponential_op final
    : public element_wise_unary_op<exponential_op, unary_op_base, exponential_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(exponential_op)
};

inline std::shared_ptr<exponential_op> make_exponential_op(const graph::output_port& input) {
  return std::make_shared<exponential_op>(input);
}

}  // namespace inferium::ops
