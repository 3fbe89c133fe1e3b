#pragma once
// The data (input 0) reshaped with new axes of length 1 at the positions given by input 1 (a
// scalar or one-dimensional list). Positions refer to the output: with data rank R and k distinct
// positions the output has rank R + k, and a negative position p stands for p + R + k. Element
// values and their order do not change.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(insert_unit_axes_op)

class INFERIUM_API insert_unit_axes_op final : public op_base {
 public:
  insert_unit_axes_op() = default;
  insert_unit_axes_op(const graph::output_port& data, const graph::output_port& axes);

  INFERIUM_OP_TABLE_RECORD(insert_unit_axes_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // An empty output list gets a new tensor of the data's element type.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // The evaluation copies the data's bytes: every static element type but text.
  bool has_evaluate() const override;
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  // A constant data input is shared under the new shape, without a copy.
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
};

INFERIUM_API std::shared_ptr<insert_unit_axes_op> make_insert_unit_axes_op(const graph::output_port& data,
                                                                           const graph::output_port& axes);

INFERIUM_API std::vector<core::partial_shape> insert_unit_axes_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
