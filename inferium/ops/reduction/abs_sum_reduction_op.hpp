#pragma once
// The sum of absolute values of every reduced group; other number types are evaluated through
// promoted types.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(abs_sum_reduction_op)

class INFERIUM_API abs_sum_reduction_op final : public arithmetic_reduction_op_base {
 public:
  abs_sum_reduction_op() = default;
  abs_sum_reduction_op(const graph::output_port& data, const graph::output_port& axes,
                       bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(abs_sum_reduction_op)
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::i32, C::i64>;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  // Not monotone in the data: no bounds are derived from the data's bounds.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
};

INFERIUM_API std::shared_ptr<abs_sum_reduction_op> make_abs_sum_reduction_op(const graph::output_port& data,
                                                                             const graph::output_port& axes,
                                                                             bool keep_reduced_axes);

}  // namespace inferium::ops
