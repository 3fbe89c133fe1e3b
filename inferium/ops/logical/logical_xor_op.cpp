/*
 * Provides the default factory that registers the exclusive-or node.
 */
#include "inferium/ops/logical/logical_xor_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

INFERIUM_OP_DEFAULT_FACTORY(logical_xor_op, inferium::ops::logical_xor_op)
