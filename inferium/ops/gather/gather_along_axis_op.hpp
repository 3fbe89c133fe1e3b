#pragma once
// Gather along one axis with an index per output element: the indices (input 1) have the data's
// (input 0) rank; at each output position the index picks the element along the axis while every
// other coordinate is the position's own. The output has the indices' shape and the data's type.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(gather_along_axis_op)

class INFERIUM_API gather_along_axis_op final : public op_base {
 public:
  gather_along_axis_op() = default;
  gather_along_axis_op(const graph::output_port& data, const graph::output_port& indices, std::int64_t axis);

  INFERIUM_OP_TABLE_RECORD(gather_along_axis_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("axis", &gather_along_axis_op::axis_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  std::int64_t axis() const { return axis_; }
  void set_axis(std::int64_t axis) { axis_ = axis; }

 private:
  std::int64_t axis_ = 0;
};

// The output shape (one) from the data and indices shapes; every failure is a check failure naming
// the node.
INFERIUM_API std::vector<core::partial_shape> gather_along_axis_infer_shape(
    const gather_along_axis_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<gather_along_axis_op> make_gather_along_axis_op(
    const graph::output_port& data, const graph::output_port& indices, std::int64_t axis);

}  // namespace inferium::ops
