/*
 * Supplies the default factory for the element-wise error function operation.
 */
#include "inferium/ops/math/error_function_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(error_function_op, inferium::ops::error_function_op)
