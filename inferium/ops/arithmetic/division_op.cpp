#include "inferium/ops/arithmetic/division_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

division_op::division_op(const graph::output_port& dividend, const graph::output_port& divisor,
                         bool floor_division, const core::broadcast_spec& spec)
    : element_wise_binary_op(dividend, divisor, spec) {
  // The flag changes nothing that validation derives, so the base's validation stands.
  floor_division_ = floor_division;
}

bool division_op::compute_lower_values(graph::tensor_list& outputs) const {
  return division_bounds_evaluate(*this, outputs, false);
}

bool division_op::compute_upper_values(graph::tensor_list& outputs) const {
  return division_bounds_evaluate(*this, outputs, true);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(division_op, inferium::ops::division_op)
