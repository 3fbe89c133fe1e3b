#pragma once
// The forward transform of real data over chosen axes: a member of the axis-transform family whose
// output is the half spectrum (half_spectrum_shape_infer) in the data's element type. It has no
// host evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/spectral/axis_transform_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(real_spectral_transform_op)

class INFERIUM_API real_spectral_transform_op final : public axis_transform_op_base {
 public:
  real_spectral_transform_op() = default;
  real_spectral_transform_op(const graph::output_port& data, const graph::output_port& axes);
  real_spectral_transform_op(const graph::output_port& data, const graph::output_port& axes,
                             const graph::output_port& signal_sizes);

  INFERIUM_OP_TABLE_RECORD(real_spectral_transform_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  // Two or three new inputs, by the list's length (the list must match the node's input count).
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<real_spectral_transform_op> make_real_spectral_transform_op(
    const graph::output_port& data, const graph::output_port& axes);
INFERIUM_API std::shared_ptr<real_spectral_transform_op> make_real_spectral_transform_op(
    const graph::output_port& data, const graph::output_port& axes, const graph::output_port& signal_sizes);

}  // namespace inferium::ops
