#pragma once
// The bitwise complement of one integer or boolean input: the output repeats the input's element
// type and partial shape, a static real element type is refused; no host evaluation.

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(non_real_unary_op)

class INFERIUM_API non_real_unary_op final : public op_base {
 public:
  // The operation-set form: no input, not validated.
  non_real_unary_op() = default;
  explicit non_real_unary_op(const graph::output_port& input);

  INFERIUM_OP_TABLE_RECORD(non_real_unary_op)

  void validate_node() override;
  // Uses the first new input; an empty list is the out-of-range error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

inline std::shared_ptr<non_real_unary_op> make_non_real_unary_op(const graph::output_port& input) {
  return std::make_shared<non_real_unary_op>(input);
}

}  // namespace inferium::ops
