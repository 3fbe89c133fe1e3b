#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(element_wise_add, inferium::ops::element_wise_add_op)
