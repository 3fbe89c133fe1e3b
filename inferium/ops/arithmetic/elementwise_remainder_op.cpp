/*
 * Both value-bound queries hand this node to the shared remainder routines, which write the single
 * output's bound, or return false when the inputs' bounds give no answer.
 */
#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"

#include "inferium/ops/arithmetic/remainder_bounds.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

bool elementwise_remainder_op::compute_lower_values(graph::tensor_list& outputs) const {
  return remainder_evaluate_lower(*this, outputs);
}

bool elementwise_remainder_op::compute_upper_values(graph::tensor_list& outputs) const {
  return remainder_evaluate_upper(*this, outputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(elementwise_remainder_op, inferium::ops::elementwise_remainder_op)
