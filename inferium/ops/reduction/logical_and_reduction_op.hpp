#pragma once
// 1 where every element of a reduced boolean group is true, else 0.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logical_and_reduction_op)

class INFERIUM_API logical_and_reduction_op final : public logical_reduction_op_base {
 public:
  logical_and_reduction_op() = default;
  logical_and_reduction_op(const graph::output_port& data, const graph::output_port& axes,
                           bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(logical_and_reduction_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // False for data that is not boolean.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<logical_and_reduction_op> make_logical_and_reduction_op(
    const graph::output_port& data, const graph::output_port& axes, bool keep_reduced_axes);

}  // namespace inferium::ops
