/*
 * Supplies the default factory for the element-wise inverse cosine operation.
 */
#include "inferium/ops/math/inverse_circular_op_a.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(inverse_circular_op_a, inferium::ops::inverse_circular_op_a)
