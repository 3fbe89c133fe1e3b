#include "inferium/ops/gather/gather_op_1.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

gather_op_1::gather_op_1(const graph::output_port& data, const graph::output_port& indices,
                         const graph::output_port& axis)
    : gather_op_base(data, indices, axis, 0) {
  run_validation();
}

graph::node_ptr gather_op_1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_gather_op_1(inputs.at(0), inputs.at(1), inputs.at(2));
}

std::shared_ptr<gather_op_1> make_gather_op_1(const graph::output_port& data,
                                              const graph::output_port& indices,
                                              const graph::output_port& axis) {
  return std::make_shared<gather_op_1>(data, indices, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gather_op_1, inferium::ops::gather_op_1)
