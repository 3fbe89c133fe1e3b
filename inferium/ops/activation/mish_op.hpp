#pragma once
// The Mish activation x * tanh(ln(1 + e^x)) in single precision, nothing clamped: +inf stays +inf and a
// very negative input gives -0.0. The input must be a real (or dynamic) element type.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(mish_op)

class INFERIUM_API mish_op final : public element_wise_unary_op<mish_op, unary_op_base, mish_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(mish_op)
  // Exactly one input of a real or dynamic element type; output 0 gets its type and shape.
  static void validate_element_wise(graph::node_base& node);
};

inline std::shared_ptr<mish_op> make_mish_op(const graph::output_port& input) {
  return std::make_shared<mish_op>(input);
}

}  // namespace inferium::ops
