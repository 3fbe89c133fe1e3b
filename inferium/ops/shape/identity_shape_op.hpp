#pragma once
// A node that passes its single input's element type and shape on to its output. It has no host
// evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(identity_shape_op)

class INFERIUM_API identity_shape_op final : public op_base {
 public:
  identity_shape_op() = default;
  explicit identity_shape_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(identity_shape_op)
  // Exactly one input (a check failure naming the node otherwise).
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

}  // namespace inferium::ops
