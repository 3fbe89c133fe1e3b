#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"

#include "inferium/ops/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(elementwise_remainder_op, inferium::ops::elementwise_remainder_op)
