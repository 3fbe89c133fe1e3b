/*
 * Invokes the default factory macro for the left shift node.
 */
#include "inferium/ops/bitwise/shift_left_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(shift_left_op, inferium::ops::shift_left_op)
