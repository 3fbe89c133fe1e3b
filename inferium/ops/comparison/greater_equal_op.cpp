/*
 * Holds the default factory of greater_equal_op and defines nothing else.
 */
#include "inferium/ops/comparison/greater_equal_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(greater_equal_op, inferium::ops::greater_equal_op)
