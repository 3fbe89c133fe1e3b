#pragma once
// Removal of axes of length one (first version): the data (input 0) under a shape without the
// dimensions of length 1, or without those of the axes listed by the optional input 1. The data
// bytes are not changed, so every element type is evaluated by a plain copy.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/optional_axes_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(length_one_axis_removal_op_v1)

class INFERIUM_API length_one_axis_removal_op_v1 final : public optional_axes_op_base {
 public:
  // The operation-set form: no inputs, not validated.
  length_one_axis_removal_op_v1() = default;
  explicit length_one_axis_removal_op_v1(const graph::output_port& data);
  length_one_axis_removal_op_v1(const graph::output_port& data, const graph::output_port& axes);

  INFERIUM_OP_TABLE_RECORD(length_one_axis_removal_op_v1)
  void validate_node() override;
  // One or two inputs; another count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<length_one_axis_removal_op_v1> make_length_one_axis_removal_op_v1(
    const graph::output_port& data);
INFERIUM_API std::shared_ptr<length_one_axis_removal_op_v1> make_length_one_axis_removal_op_v1(
    const graph::output_port& data, const graph::output_port& axes);

}  // namespace inferium::ops
