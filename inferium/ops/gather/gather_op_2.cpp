#include "inferium/ops/gather/gather_op_2.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

gather_op_2::gather_op_2(const graph::output_port& data, const graph::output_port& indices,
                         const graph::output_port& axis, std::int64_t batch_dimension_count)
    : gather_op_base(data, indices, axis, batch_dimension_count) {
  run_validation();
}

void gather_op_2::validate_node() {
  check_index_types();
  gather_op_base::validate_node();
}

bool gather_op_2::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr gather_op_2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_gather_op_2(inputs.at(0), inputs.at(1), inputs.at(2), batch_dimension_count_);
}

std::shared_ptr<gather_op_2> make_gather_op_2(const graph::output_port& data,
                                              const graph::output_port& indices,
                                              const graph::output_port& axis,
                                              std::int64_t batch_dimension_count) {
  return std::make_shared<gather_op_2>(data, indices, axis, batch_dimension_count);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gather_op_2, inferium::ops::gather_op_2)
