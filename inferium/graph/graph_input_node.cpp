#include "inferium/graph/graph_input_node.hpp"

#include "inferium/graph/op_type_info.hpp"

namespace inferium::graph {

graph_input_node::graph_input_node(core::element_type type, const core::partial_shape& shape)
    : declared_shape_(shape), declared_type_(type) {
  run_validation();
}

const core::type_info_record& graph_input_node::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("graph_input", graph_class_version, &common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

void graph_input_node::validate_node() { set_output_type(0, declared_type_, declared_shape_); }

node_ptr graph_input_node::clone_on_inputs(const output_port_list& inputs) const {
  check_input_count(inputs);
  return make_graph_input_node(declared_type_, declared_shape_);
}

std::shared_ptr<graph_input_node> make_graph_input_node(core::element_type type, const core::partial_shape& shape) {
  return std::make_shared<graph_input_node>(type, shape);
}

}  // namespace inferium::graph
