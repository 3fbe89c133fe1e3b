/*
 * Declares the node that reduces boolean data with a logical OR over the axes given as input 1.
 * Validation and output inference come from logical_reduction_op_base; the class adds cloning and
 * host evaluation.
 */
#pragma once
// True where any reduced element of the boolean data is true.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(reduce_logical_or_op)

class INFERIUM_API reduce_logical_or_op final : public logical_reduction_op_base {
 public:
  // Leaves the keep flag false and runs no validation, unlike the constructor below.
  reduce_logical_or_op() = default;
  reduce_logical_or_op(const graph::output_port& data, const graph::output_port& axes,
                       bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(reduce_logical_or_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Boolean data only; other types report false.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // Worth asking before evaluate_on_host, which reshapes the output even when it then returns
  // false.
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<reduce_logical_or_op> make_reduce_logical_or_op(const graph::output_port& data,
                                                                             const graph::output_port& axes,
                                                                             bool keep_reduced_axes);

}  // namespace inferium::ops
