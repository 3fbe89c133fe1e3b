/*
 * Supplies the default factory for the element-wise natural logarithm operation.
 */
#include "inferium/ops/math/natural_log_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(natural_log_op, inferium::ops::natural_log_op)
