/*
 * Holds the validation rule of the Mish node, written as a static function over a generic node,
 * and registers the operation.
 */
#include "inferium/ops/activation/mish_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
constexpr const char* input_count_message = "Mish takes exactly one input, not ";
constexpr const char* input_type_message = "Mish needs a real element type, not ";
}  // namespace

void mish_op::validate_element_wise(graph::node_base& node) {
  // The count comes first because the next line reads input 0.
  INFERIUM_NODE_CHECK(node, node.input_count() == 1, input_count_message, node.input_count());
  const core::element_type t = node.input_element_type(0);
  // A dynamic type passes and is handed on, so output 0 is then dynamic too.
  INFERIUM_NODE_CHECK(node, t == core::element_type_dynamic || core::element_type_is_real(t),
                      input_type_message, t);
  node.set_output_type(0, t, node.input_partial_shape(0));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(mish_op, inferium::ops::mish_op)
