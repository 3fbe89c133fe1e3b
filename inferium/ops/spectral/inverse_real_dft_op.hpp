#pragma once
// The inverse transform to real values over chosen axes: a member of the axis-transform family
// whose output drops the data's last (pair) dimension and makes the last transformed axis
// 2 * (n - 1) long unless a signal size gives its length. It has no host evaluation.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/spectral/axis_transform_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(inverse_real_dft_op)

class INFERIUM_API inverse_real_dft_op final : public axis_transform_op_base {
 public:
  inverse_real_dft_op() = default;
  inverse_real_dft_op(const graph::output_port& data, const graph::output_port& axes);
  inverse_real_dft_op(const graph::output_port& data, const graph::output_port& axes,
                      const graph::output_port& signal_sizes);

  INFERIUM_OP_TABLE_RECORD(inverse_real_dft_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  // Two or three new inputs, by the list's length (the list must match the node's input count).
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// The output shape from 2 or 3 input shapes and the constant axes and signal sizes when known.
// A signal size below -1 is a check failure naming the node.
INFERIUM_API core::partial_shape inverse_real_dft_output_shape(const graph::node_base& node,
                                                               const std::vector<core::partial_shape>& shapes,
                                                               const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<inverse_real_dft_op> make_inverse_real_dft_op(const graph::output_port& data,
                                                                           const graph::output_port& axes);
INFERIUM_API std::shared_ptr<inverse_real_dft_op> make_inverse_real_dft_op(
    const graph::output_port& data, const graph::output_port& axes, const graph::output_port& signal_sizes);

}  // namespace inferium::ops
