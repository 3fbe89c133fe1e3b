#pragma once
// A node over three inputs of one common floating-point element type whose output takes the first
// input's shape. It validates, infers and copies itself; it has no host evaluation of its own.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(three_input_real_op)

class INFERIUM_API three_input_real_op final : public op_base {
 public:
  three_input_real_op() = default;
  three_input_real_op(const graph::output_port& a, const graph::output_port& b, const graph::output_port& c);

  INFERIUM_OP_TABLE_RECORD(three_input_real_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<three_input_real_op> make_three_input_real_op(const graph::output_port& a,
                                                                           const graph::output_port& b,
                                                                           const graph::output_port& c);

}  // namespace inferium::ops
