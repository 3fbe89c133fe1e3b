#pragma once
// The inverse transform over chosen axes of complex-pair data: a member of the axis-transform
// family that keeps the family's validation and shape rule (pair data, output of the data's shape
// with known sizes applied). It has no host evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/spectral/axis_transform_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(fourier_variant_op)

class INFERIUM_API fourier_variant_op final : public axis_transform_op_base {
 public:
  fourier_variant_op() = default;
  fourier_variant_op(const graph::output_port& data, const graph::output_port& axes);
  fourier_variant_op(const graph::output_port& data, const graph::output_port& axes,
                     const graph::output_port& sizes);

  INFERIUM_OP_TABLE_RECORD(fourier_variant_op)
  void validate_node() override { validate_axis_transform(); }
  // Two or three new inputs, by the list's length (the list must match the node's input count).
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<fourier_variant_op> make_fourier_variant_op(const graph::output_port& data,
                                                                         const graph::output_port& axes);
INFERIUM_API std::shared_ptr<fourier_variant_op> make_fourier_variant_op(const graph::output_port& data,
                                                                         const graph::output_port& axes,
                                                                         const graph::output_port& sizes);

}  // namespace inferium::ops
