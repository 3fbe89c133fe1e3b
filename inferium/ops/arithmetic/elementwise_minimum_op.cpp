#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(elementwise_minimum_op, inferium::ops::elementwise_minimum_op)
