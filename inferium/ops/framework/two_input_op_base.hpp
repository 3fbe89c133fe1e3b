#pragma once
// The base of operation families over a data input (input 0) and an axes input (input 1), with
// the shape rule they share: the output of a reduction of the data over the given axes, with the
// reduced dimensions removed or kept as length 1. Beside it the reading of constant reduction
// axes that rewrite steps use on reduction nodes.

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(two_input_op_base)

class INFERIUM_API two_input_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(two_input_op_base)

 protected:
  // The operation-set form: no inputs.
  two_input_op_base() = default;
  // Data and axes, in that order; the derived constructor validates last.
  two_input_op_base(const graph::output_port& data, const graph::output_port& axes) : op_base({data, axes}) {}
  two_input_op_base(const two_input_op_base& other) = default;
};

// The data shape reduced over normalised axes: listed dimensions become a static 1 (keeping) or
// are left out (an axis listed twice is left out once); the others keep their symbols.
INFERIUM_API core::partial_shape reduced_partial_shape(const core::partial_shape& data,
                                                       const std::vector<std::int64_t>& axes, bool keep_dims);

// One output shape from exactly two input shapes (data, axes), the axes values coming from the
// accessor or a constant producer. Axes of rank 2 or more and axes outside the data rank are check
// failures naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_reduction_shapes(
    const graph::node_base& node, bool keep_dims, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor = empty_tensor_accessor());

// The rule over the node's own input shapes, stored into `output`.
INFERIUM_API void infer_reduction_output_shape(const graph::node_base& node, core::partial_shape& output,
                                               bool keep_dims);

// The constant axes of input 1, mapped into [0, R - 1] when the data rank R is static (a value
// outside [-R, R - 1] is a check failure naming the node) and taken unchanged otherwise; empty
// when input 1 does not read a constant.
INFERIUM_API std::set<std::uint64_t> reduction_axes_of(const graph::node_base& node);

}  // namespace inferium::ops
