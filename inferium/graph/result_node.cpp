#include "inferium/graph/result_node.hpp"

#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/single_input_op.hpp"

namespace inferium::graph {

namespace {
constexpr const char* one_input_message = "a result reads exactly one output";
constexpr const char* input_count_text = ", input count: ";
}  // namespace

const core::type_info_record& result_node::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("result", graph_class_version, &common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

void result_node::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 1, one_input_message, input_count_text, input_count());
  // The result shares its source's descriptor, so that it reports the source's type, shape and
  // bounds, also after the source changes them.
  add_output(0).descriptor = input_source(0).descriptor_shared();
}

node_ptr result_node::clone_on_inputs(const output_port_list& inputs) const {
  check_input_count(inputs);
  return make_result_node(inputs[0]);
}

bool result_node::evaluate_on_host(tensor_list& outputs, const tensor_list& inputs) const {
  if (inputs.size() != 1 || core::handle_is_null(inputs[0])) return false;
  if (outputs.empty()) outputs.resize(1);
  if (core::handle_is_null(outputs[0])) {
    outputs[0] =
        core::tensor_handle_allocate(core::tensor_handle_element_type(inputs[0]),
                                     core::tensor_handle_shape(inputs[0]), core::make_default_allocator());
  }
  core::tensor_handle_copy_into(inputs[0], outputs[0]);
  return true;
}

std::shared_ptr<result_node> make_result_node(const output_port& port) {
  return graph::construct_single_input_op<result_node>(port);
}

std::shared_ptr<result_node> make_result_node_for_node(const node_ptr& node) {
  return make_result_node(output_port::from_node(node));
}

}  // namespace inferium::graph
