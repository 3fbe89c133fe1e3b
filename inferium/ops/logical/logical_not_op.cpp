/*
 * Provides the default factory that registers the logical negation node.
 */
#include "inferium/ops/logical/logical_not_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(logical_not_op, inferium::ops::logical_not_op)
