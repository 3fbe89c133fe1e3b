#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(elementwise_maximum_op, inferium::ops::elementwise_maximum_op)
