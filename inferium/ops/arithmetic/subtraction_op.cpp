/*
 * Registers the default factory for element-wise subtraction, outside any namespace.
 */
#include "inferium/ops/arithmetic/subtraction_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(subtraction_op, inferium::ops::subtraction_op)
