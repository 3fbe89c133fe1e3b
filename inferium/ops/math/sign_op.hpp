#pragma once
// The sign of every element: -1, 0 or 1 (float zeros give +0.0, NaN passes); unsigned values give
// 0 for 0, else 1.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sign_op)

class INFERIUM_API sign_op final : public element_wise_unary_op<sign_op, unary_op_base, sign_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(sign_op)
};

inline std::shared_ptr<sign_op> make_sign_op(const graph::output_port& input) {
  return std::make_shared<sign_op>(input);
}

}  // namespace inferium::ops
