/*
 * Plugs the error function into the shared element-wise unary base and adds the inherited
 * constructors, a type record and a make function. An integer input of 1 gives about 0.843, which
 * rounds to 1.
 */
#pragma once
// The Gauss error function of every element; integer results are -1, 0 or 1 (rounded).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(error_function_op)

class INFERIUM_API error_function_op final
    : public element_wise_unary_op<error_function_op, unary_op_base, error_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(error_function_op)
};

inline std::shared_ptr<error_function_op> make_error_function_op(const graph::output_port& input) {
  return std::make_shared<error_function_op>(input);
}

}  // namespace inferium::ops
