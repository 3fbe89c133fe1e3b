#pragma once
// Rolling a tensor by an amount along each listed axis: input 0 the data, input 1 the amounts (a
// scalar for every axis, or one per axis), input 2 the axes (negative counting from the end). The
// output has the data's element type and shape. The class has no host evaluation.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(per_axis_amount_op)

class INFERIUM_API per_axis_amount_op final : public op_base {
 public:
  per_axis_amount_op() = default;
  per_axis_amount_op(const graph::output_port& data, const graph::output_port& amounts,
                     const graph::output_port& axes);

  INFERIUM_OP_TABLE_RECORD(per_axis_amount_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// The output shape (one); the accessor is asked only for the axes (input 2). Failures are check
// failures naming the node.
INFERIUM_API std::vector<core::partial_shape> per_axis_amount_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<per_axis_amount_op> make_per_axis_amount_op(const graph::output_port& data,
                                                                         const graph::output_port& amounts,
                                                                         const graph::output_port& axes);

}  // namespace inferium::ops
