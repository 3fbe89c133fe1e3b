/*
 * Holds only the default factory; evaluation comes from the class's base template.
 */
#include "inferium/ops/comparison/not_equal_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(not_equal_op, inferium::ops::not_equal_op)
