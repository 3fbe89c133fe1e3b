/*
 * Registers the default factory for the element-wise hyperbolic cosine operation.
 */
#include "inferium/ops/math/unary_math_routine_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(unary_math_routine_op, inferium::ops::unary_math_routine_op)
