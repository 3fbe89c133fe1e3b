/*
 * Supplies the default factory for the element-wise negation operation.
 */
#include "inferium/ops/math/negative_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(negative_op, inferium::ops::negative_op)
