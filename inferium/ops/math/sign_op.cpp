/*
 * Supplies the default factory for the element-wise sign operation.
 */
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(sign_op, inferium::ops::sign_op)
