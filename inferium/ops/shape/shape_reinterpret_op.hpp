#pragma once
// The data (input 0) unchanged, in the same order, under the target shape of input 1 (a scalar or
// a one-dimensional list of integers): -1 infers one dimension from the element count, and 0
// copies the data dimension at its position when zero_copies_input_dim is true.

#include <memory>
#include <tuple>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/shape_reinterpret_shape.hpp"

namespace inferium::ops {

inline constexpr const char* zero_copies_input_dim_name = "special_zero";

INFERIUM_OP_DECLARE(shape_reinterpret_op)

class INFERIUM_API shape_reinterpret_op final : public op_base {
 public:
  shape_reinterpret_op() = default;
  shape_reinterpret_op(const graph::output_port& data, const graph::output_port& target,
                       bool zero_copies_input_dim);

  INFERIUM_OP_TABLE_RECORD(shape_reinterpret_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(zero_copies_input_dim_name, &shape_reinterpret_op::zero_copies_input_dim_));
  }
  bool zero_copies_input_dim() const { return zero_copies_input_dim_; }
  void set_zero_copies_input_dim(bool value) { zero_copies_input_dim_ = value; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  // An empty output list gets a new tensor of the data's element type.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // A constant data input is shared under the output shape, without a copy.
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;

 private:
  bool zero_copies_input_dim_ = false;
};

INFERIUM_API std::shared_ptr<shape_reinterpret_op> make_shape_reinterpret_op(const graph::output_port& data,
                                                                             const graph::output_port& target,
                                                                             bool zero_copies_input_dim);

}  // namespace inferium::ops
