#pragma once
// Slice update along one axis: the output is a copy of the data (input 0) in which, for every
// element of the indices (input 1), the whole slice at that position along the axis (input 3, a
// scalar or a one-element 1-D tensor) is replaced by the matching slice of the updates (input 2),
// shaped as the data's dimensions before the axis, the indices' dimensions, then the data's
// dimensions after the axis. The output keeps the data's element type and shape.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(axis_slice_update_base)

// The four inputs and the validation; no attributes, never registered in a set.
class INFERIUM_API axis_slice_update_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(axis_slice_update_base)
  void validate_node() override;

 protected:
  axis_slice_update_base() = default;
  axis_slice_update_base(const graph::output_port& data, const graph::output_port& indices,
                         const graph::output_port& updates, const graph::output_port& axis);
};

INFERIUM_OP_DECLARE(axis_slice_update_op)

class INFERIUM_API axis_slice_update_op final : public axis_slice_update_base {
 public:
  axis_slice_update_op() = default;
  axis_slice_update_op(const graph::output_port& data, const graph::output_port& indices,
                       const graph::output_port& updates, const graph::output_port& axis);
  INFERIUM_OP_TABLE_RECORD(axis_slice_update_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // False for indices that are not 8- to 64-bit integers and for data whose elements are not
  // whole bytes (packed types, text); the output is then untouched.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // Bounds of the output from the bounds of the data and the updates, when the indices and the
  // axis are known exactly.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
};

INFERIUM_API std::shared_ptr<axis_slice_update_op> make_axis_slice_update_op(
    const graph::output_port& data, const graph::output_port& indices, const graph::output_port& updates,
    const graph::output_port& axis);

}  // namespace inferium::ops
