/*
 * Declares the node that averages a data tensor (input 0) over the axes named by input 1. Type
 * checks, output shape and value bounds come from arithmetic_reduction_op_base, so boolean data is
 * refused and the output keeps the data's element type.
 */
#pragma once
// The mean of every reduced group (integers truncate toward zero); other number types are
// evaluated through promoted types.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(mean_reduction_op)

class INFERIUM_API mean_reduction_op final : public arithmetic_reduction_op_base {
 public:
  mean_reduction_op() = default;
  // `axes` is a graph input like `data`, so its values may be unknown when the node is built.
  mean_reduction_op(const graph::output_port& data, const graph::output_port& axes, bool keep_reduced_axes);

  INFERIUM_OP_TABLE_RECORD(mean_reduction_op)
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // With integer data the fraction is dropped: the group {-3, 0} has the mean -1.5 and yields -1.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<mean_reduction_op> make_mean_reduction_op(const graph::output_port& data,
                                                                       const graph::output_port& axes,
                                                                       bool keep_reduced_axes);

}  // namespace inferium::ops
