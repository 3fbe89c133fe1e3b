#pragma once
// The base of operation classes over a data input (input 0) and an optional axes input (input 1)
// of integers: the two constructors, the host-evaluation type check of the axes, value bounds and
// symbols that pass only while the axes are known exactly, and folding that shows a constant
// data input's buffer under the output shape without copying it. Shape inference, attributes,
// copying and evaluation belong to the derived classes, whose constructors validate.

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"

namespace inferium::ops {

class INFERIUM_API optional_axes_op_base : public op_base {
 public:
  // True when the node has no axes input, or when the axes' source has both bounds over one
  // buffer (the data pointers are compared, not the values).
  bool axes_value_is_exact() const;
  // True without an axes input; otherwise when the axes are integers of 8 to 64 bits.
  bool has_evaluate() const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  // Only the data input's symbols travel.
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  // The node's default rule, and a static output shape.
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  // A new constant over the data constant's buffer with output 0's shape; false when folding is
  // refused or input 0 is not a constant.
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;
  bool has_dynamic_output() const;

 protected:
  optional_axes_op_base() = default;
  // Nothing is validated here: the derived constructor validates once its own state is set.
  explicit optional_axes_op_base(const graph::output_port& data) : op_base({data}) {}
  optional_axes_op_base(const graph::output_port& data, const graph::output_port& axes)
      : op_base({data, axes}) {}
  optional_axes_op_base(const optional_axes_op_base& other) = default;
};

}  // namespace inferium::ops
