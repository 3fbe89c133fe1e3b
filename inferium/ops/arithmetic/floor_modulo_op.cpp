/*
 * Both bound queries refuse at once and leave the caller's tensors untouched, so false here means
 * that the output's range is unknown.
 */
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

bool floor_modulo_op::compute_lower_values(graph::tensor_list&) const { return false; }
bool floor_modulo_op::compute_upper_values(graph::tensor_list&) const { return false; }

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(floor_modulo_op, inferium::ops::floor_modulo_op)
