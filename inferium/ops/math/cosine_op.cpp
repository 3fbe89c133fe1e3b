/*
 * Supplies the default factory for the element-wise cosine operation.
 */
#include "inferium/ops/math/cosine_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(cosine_op, inferium::ops::cosine_op)
