/*
 * Construction, cloning and default factory of a two-input node built on broadcast_op_base4.
 */
#include "inferium/ops/bitwise/non_real_binary_op_b.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

non_real_binary_op_b::non_real_binary_op_b(const graph::output_port& first, const graph::output_port& second,
                                           const core::broadcast_spec& spec)
    : broadcast_op_base4(first, second, spec) {
  // Called here and not in the base constructor, where virtual calls would not yet reach this
  // class.
  run_validation();
}

graph::node_ptr non_real_binary_op_b::clone_on_inputs(const graph::output_port_list& inputs) const {
  return copy_with_fields_onto(*this, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(non_real_binary_op_b, inferium::ops::non_real_binary_op_b)
