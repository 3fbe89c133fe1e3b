/*
 * Invokes the default factory macro for the arithmetic right shift node.
 */
#include "inferium/ops/bitwise/arithmetic_shift_right_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(arithmetic_shift_right_op, inferium::ops::arithmetic_shift_right_op)
