#include "inferium/graph/result_node.hpp"

#include <cstring>

#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/single_input_op.hpp"

namespace inferium::graph {

namespace {
constexpr const char* one_input_message = "a result reads exactly one output";
constexpr const char* input_count_text = ", input count: ";
constexpr const char* evaluate_inputs_message = "a result evaluates exactly one input tensor, not ";
constexpr const char* evaluate_empty_input_message = "a result evaluates an empty input tensor";
constexpr const char* evaluate_outputs_message = "a result fills at most one output tensor, not ";
constexpr const char* evaluate_type_message = "a result cannot copy into an output of element type ";
constexpr const char* evaluate_type_mid = " from an input of element type ";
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
  INFERIUM_CHECK(inputs.size() == 1, evaluate_inputs_message, inputs.size());
  INFERIUM_CHECK(core::handle_is_set(inputs[0]), evaluate_empty_input_message);
  const core::tensor_handle& input = inputs[0];
  const core::element_type& type = core::tensor_handle_element_type(input);
  const auto make_output = [&] {
    return core::tensor_handle_allocate(type, core::tensor_handle_shape(input),
                                        core::make_default_allocator());
  };
  if (outputs.empty()) {
    outputs.push_back(make_output());
  } else {
    INFERIUM_CHECK(outputs.size() == 1, evaluate_outputs_message, outputs.size());
    if (core::handle_is_null(outputs[0])) outputs[0] = make_output();
  }
  const core::tensor_handle& output = outputs[0];
  // The bytes of the input are copied as they are, so the output must hold the same elements: a
  // wider output type would read past the input's data.
  INFERIUM_CHECK(core::tensor_handle_element_type(output) == type, evaluate_type_message,
                 core::element_type_name(core::tensor_handle_element_type(output)), evaluate_type_mid,
                 core::element_type_name(type));
  core::tensor_handle_set_shape(output, core::tensor_handle_shape(input));
  if (type == core::element_type_string || !core::tensor_handle_is_dense(input) ||
      !core::tensor_handle_is_dense(output)) {
    // Texts are objects, copied one by one; strided tensors are copied element by element too.
    core::tensor_handle_copy_into(input, output);
    return true;
  }
  const std::uint64_t bytes = core::tensor_handle_byte_size(output);
  if (bytes != 0) std::memcpy(core::tensor_handle_data(output), core::tensor_handle_data(input), bytes);
  return true;
}

std::shared_ptr<result_node> make_result_node(const output_port& port) {
  return graph::construct_single_input_op<result_node>(port);
}

std::shared_ptr<result_node> make_result_node_for_node(const node_ptr& node) {
  return make_result_node(output_port::from_node(node));
}

}  // namespace inferium::graph
