#pragma once
// The sine of every element; integers through the double-precision sine, truncated toward zero.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sine_op)

class INFERIUM_API sine_op final : public element_wise_unary_op<sine_op, unary_op_base, sine_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(sine_op)
};

inline std::shared_ptr<sine_op> make_sine_op(const graph::output_port& input) {
  return std::make_shared<sine_op>(input);
}

}  // namespace inferium::ops
