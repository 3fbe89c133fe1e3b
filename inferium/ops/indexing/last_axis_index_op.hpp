#pragma once
// Positions of values in sorted rows: input 0 holds rows sorted along its last axis (its leading
// axes must agree with input 1's, or it is one row for every value), input 1 the values to place.
// The output holds one integer index per value, shaped like input 1, of the element type chosen by
// `output_element_type` (i32 or i64). `mode_flag` travels with the node (which side of a run of
// equal values an index lands on); the class has no host evaluation.

#include <memory>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(last_axis_index_op)

class INFERIUM_API last_axis_index_op final : public op_base {
 public:
  last_axis_index_op() = default;
  last_axis_index_op(const graph::output_port& sorted, const graph::output_port& values, bool mode_flag,
                     core::element_type output_element_type = core::element_type_i64);

  INFERIUM_OP_TABLE_RECORD(last_axis_index_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("right_mode", &last_axis_index_op::mode_flag_),
                           attribute_field("output_type", &last_axis_index_op::output_element_type_,
                                           &visit_element_type_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  bool mode_flag() const { return mode_flag_; }
  using node_base::output_element_type;
  core::element_type output_element_type() const { return output_element_type_; }

 private:
  bool mode_flag_ = false;
  core::element_type output_element_type_ = core::element_type_i64;
};

// The output shape (one) from the first two input shapes; failures name the node and show the
// input shapes.
INFERIUM_API std::vector<core::partial_shape> last_axis_index_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<last_axis_index_op> make_last_axis_index_op(
    const graph::output_port& sorted, const graph::output_port& values, bool mode_flag,
    core::element_type output_element_type);

}  // namespace inferium::ops
