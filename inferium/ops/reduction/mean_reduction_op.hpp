#pragma once
// The mean of every reduced group (integers truncate toward zero); other number types are
// evaluated through promoted types.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(mean_reduction_op)

class mean_reduction_op final : public arithmetic_reduction_op_base {
 public:
  mean_reduction_op() = default;
  mean_reduction_op(const graph::output_port& data, const graph::output_port& axes, bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(mean_reduction_op)
  using evaluated_types = core::element_code_list<core::element_code::f32, core::element_code::i32, core::element_code::i64, core::element_code::u32, core::element_code::u64>;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const;
};

std::shared_ptr<mean_reduction_op> make_mean_reduction_op(const graph::output_port& data, const graph::output_port& axes,
                                                          bool keep_reduced_axes);

}  // namespace inferium::ops
