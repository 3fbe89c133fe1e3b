#include "inferium/ops/activation/squared_difference_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(squared_difference_op, inferium::ops::squared_difference_op)
