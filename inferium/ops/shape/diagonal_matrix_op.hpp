#pragma once
// A matrix, or a batch of matrices, with ones on one diagonal and zeros elsewhere. Inputs: row
// count, column count, diagonal index (0 the main diagonal, positive to the right, negative
// down), each a scalar or one-element list of i32 or i64, and an optional 1-D batch shape. The
// output is the batch shape followed by [rows, columns] of the attribute's element type.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(diagonal_matrix_op)

class INFERIUM_API diagonal_matrix_op final : public op_base {
 public:
  diagonal_matrix_op() = default;
  diagonal_matrix_op(const graph::output_port& rows, const graph::output_port& columns,
                     const graph::output_port& diagonal, const graph::output_port& batch_shape,
                     core::element_type output_type);
  diagonal_matrix_op(const graph::output_port& rows, const graph::output_port& columns,
                     const graph::output_port& diagonal, core::element_type output_type);

  INFERIUM_OP_TABLE_RECORD(diagonal_matrix_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("output_type", &diagonal_matrix_op::output_type_,
                                           &core::visit_enum_field<core::element_type>));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  core::element_type output_type() const { return output_type_; }

 private:
  core::element_type output_type_{};
};

// The output shape from the input shapes, with constant values read through the accessor (then
// constant producers, then bounds). Failures are check failures naming the node and the input.
INFERIUM_API core::partial_shape diagonal_matrix_infer_shape(
    const diagonal_matrix_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
