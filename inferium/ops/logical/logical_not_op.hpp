#pragma once
// Element-wise logical negation in the input's own element type: 1 where the element is 0, else 0 (a float
// compares with 0.0: -0.0 gives 1.0, NaN gives 0.0). Any element type passes validation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logical_not_op)

// The plain one-input node under the negation: it belongs to no family of one-input operations,
// so its record has the common operation record as parent.
class INFERIUM_API plain_one_input_op : public op_base {
 protected:
  plain_one_input_op() = default;
  explicit plain_one_input_op(const graph::output_port& input) : op_base(graph::output_port_list{input}) {}
};

class INFERIUM_API logical_not_op final
    : public element_wise_unary_op<logical_not_op, plain_one_input_op, logical_not_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(logical_not_op)
  // Output 0 gets input 0's element type and shape; the type is not checked.
  static void validate_element_wise(graph::node_base& node) {
    node.set_output_type(0, node.input_element_type(0), node.input_partial_shape(0));
  }
};

inline std::shared_ptr<logical_not_op> make_logical_not_op(const graph::output_port& input) {
  return std::make_shared<logical_not_op>(input);
}

}  // namespace inferium::ops
