#pragma once
// (a - b)^2 element by element over two inputs broadcast under the node's broadcast rule. Host
// evaluation covers 32-bit floats only; other types report false. Inputs of unequal shapes under
// the no-broadcast kind and unknown kinds are refused before any element is read.

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(squared_difference_op)

class INFERIUM_API squared_difference_op final
    : public element_wise_binary_op<squared_difference_op, arithmetic_binary_op_base,
                                    squared_difference_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(squared_difference_op)
  // The square is not monotonic in its inputs, so bounds taken at the corners of the inputs'
  // ranges would be wrong (a in [-1, 1], b = 0 reaches 0 inside): no value bounds.
  bool compute_lower_values(graph::tensor_list&) const override { return false; }
  bool compute_upper_values(graph::tensor_list&) const override { return false; }
};

}  // namespace inferium::ops
