#pragma once
// Converts input 0 to the element type of input 1, whose values are never read (a type sample).
// The output has input 1's element type and input 0's shape; any pair of types is accepted. No host
// evaluation: a constant data input folds through the element-type conversion operation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(element_type_conversion_like_op)

class INFERIUM_API element_type_conversion_like_op final : public op_base {
 public:
  element_type_conversion_like_op() = default;
  element_type_conversion_like_op(const graph::output_port& data, const graph::output_port& type_sample);

  INFERIUM_OP_TABLE_RECORD(element_type_conversion_like_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  // Folding is allowed unless the node disables it; the inputs need not all be constants.
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;
};

}  // namespace inferium::ops
