/*
 * Registers default factories for both ramp operations, whose behaviour comes from their class
 * templates.
 */
#include "inferium/ops/activation/clamped_ramp_ops.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(clamped_ramp_op, inferium::ops::clamped_ramp_op)
INFERIUM_OP_DEFAULT_FACTORY(gated_clamped_ramp_op, inferium::ops::gated_clamped_ramp_op)
