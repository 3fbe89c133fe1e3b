/*
 * Supplies the default factory for the inverse tangent operation.
 */
#include "inferium/ops/math/inverse_tangent_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(inverse_tangent_op, inferium::ops::inverse_tangent_op)
