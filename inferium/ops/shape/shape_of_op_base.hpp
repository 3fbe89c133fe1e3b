#pragma once
// The shape of the only input as a value: a one-dimensional integer tensor holding one length per
// input dimension. The value depends only on the input's shape, so the operations fold as soon as
// that shape is static and report value bounds and value symbols from its dimensions before.

#include <memory>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(shape_of_op_base)

// What both shape-of classes share: evaluation, bounds, symbols and folding.
class INFERIUM_API shape_of_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(shape_of_op_base)
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;

 protected:
  shape_of_op_base() = default;
  explicit shape_of_op_base(const graph::output_port& data) : op_base({data}) {}
  // Output 0 of `type` and the one-dimensional shape [input rank].
  void set_shape_output(core::element_type type);

 private:
  bool bound(graph::tensor_list& outputs, bool upper) const;
};

// Gives the tensor the shape [n] and writes the n lengths, converted to its element type (signed or
// unsigned 32- or 64-bit; 32-bit targets keep the low 32 bits). Other types: nothing is written,
// false.
INFERIUM_API bool write_shape_values(const core::tensor_handle& tensor, const core::static_shape& lengths);

}  // namespace inferium::ops
