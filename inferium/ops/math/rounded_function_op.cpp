/*
 * Supplies the default factory for the element-wise hyperbolic sine operation.
 */
#include "inferium/ops/math/rounded_function_op.hpp"
#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(rounded_function_op, inferium::ops::rounded_function_op)
