/*
 * Registers the default factory for element-wise multiplication, outside any namespace.
 */
#include "inferium/ops/arithmetic/multiply_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(multiply_op, inferium::ops::multiply_op)
