#pragma once
// The coordinates of every non-zero element of a tensor: output 0 is [rank, count] indices (i32 or
// i64), row a holding the a-th coordinate of each non-zero element in row-major order. A non-zero
// scalar gives [1, 1] holding 0, a zero scalar [0, 0]. Floats compare with 0.0 (-0.0 is zero, NaN is
// not). The shape is inferred as an interval and a constant input folds during validation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(non_zero_op)

class INFERIUM_API non_zero_op final : public op_base {
 public:
  // The operation-set form: i64 indices, no input, not validated.
  non_zero_op() = default;
  explicit non_zero_op(const graph::output_port& data,
                       core::element_type index_type = core::element_type_i64);

  INFERIUM_OP_TABLE_RECORD(non_zero_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  core::element_type index_element_type() const { return index_type_; }

 private:
  core::element_type index_type_ = core::element_type_i64;
};

inline std::shared_ptr<non_zero_op> make_non_zero_op(const graph::output_port& data,
                                                     core::element_type index_type = core::element_type_i64) {
  return std::make_shared<non_zero_op>(data, index_type);
}

// Writes the [first, count] shape and the indices of the non-zero elements of `input` into
// `output` (whose element type, i32 or i64, chooses the index width); false, with nothing written,
// for an input element type without a kernel or another index type.
INFERIUM_API bool non_zero_indices(const core::tensor_handle& input, const core::tensor_handle& output);

}  // namespace inferium::ops
