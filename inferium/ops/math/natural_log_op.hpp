#pragma once
// Element-wise natural logarithm. f32 uses the single-precision logarithm; integers go through double
// precision and are converted toward zero, saturating (log 0 gives the lowest value, a negative input 0).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(natural_log_op)

class INFERIUM_API natural_log_op final
    : public element_wise_unary_op<natural_log_op, unary_op_base, natural_log_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(natural_log_op)
};

inline std::shared_ptr<natural_log_op> make_natural_log_op(const graph::output_port& input) {
  return std::make_shared<natural_log_op>(input);
}

}  // namespace inferium::ops
