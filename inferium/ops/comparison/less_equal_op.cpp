/*
 * Holds only the default factory; evaluation comes from the class's base template.
 */
#include "inferium/ops/comparison/less_equal_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(less_equal_op, inferium::ops::less_equal_op)
