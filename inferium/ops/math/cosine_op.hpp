#pragma once
// The cosine of every element; integers through the double-precision cosine, rounded to the
// nearest whole number (u32 through a signed 64-bit conversion, u64 over its full range).

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(cosine_op)

class INFERIUM_API cosine_op final : public element_wise_unary_op<cosine_op, unary_op_base, cosine_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(cosine_op)
};

inline std::shared_ptr<cosine_op> make_cosine_op(const graph::output_port& input) {
  return std::make_shared<cosine_op>(input);
}

}  // namespace inferium::ops
