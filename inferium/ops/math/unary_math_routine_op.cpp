#include "inferium/ops/math/unary_math_routine_op.hpp"

#include "inferium/ops/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(unary_math_routine_op, inferium::ops::unary_math_routine_op)
