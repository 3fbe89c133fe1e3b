#pragma once
// The largest element of every reduced group; 16-bit floats are evaluated through 32-bit
// floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(reduce_max_op)

class INFERIUM_API reduce_max_op final : public arithmetic_reduction_op_base {
 public:
  reduce_max_op() = default;
  reduce_max_op(const graph::output_port& data, const graph::output_port& axes, bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(reduce_max_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<reduce_max_op> make_reduce_max_op(const graph::output_port& data,
                                                               const graph::output_port& axes,
                                                               bool keep_reduced_axes);

// The data types that maximum and minimum evaluate (16-bit floats through promotion).
INFERIUM_API bool reduce_max_min_can_evaluate(core::element_type data);

}  // namespace inferium::ops
