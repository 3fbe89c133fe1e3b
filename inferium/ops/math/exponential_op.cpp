/*
 * Supplies the default factory for the element-wise exponential operation.
 */
#include "inferium/ops/math/exponential_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(exponential_op, inferium::ops::exponential_op)
