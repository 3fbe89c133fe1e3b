/*
 * Registers the default factory for the element-wise sine operation.
 */
#include "inferium/ops/math/sine_op.hpp"
#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(sine_op, inferium::ops::sine_op)
