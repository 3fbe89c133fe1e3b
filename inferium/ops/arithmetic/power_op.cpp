/*
 * Registers the default factory for element-wise power, outside any namespace.
 */
#include "inferium/ops/arithmetic/power_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(power_op, inferium::ops::power_op)
