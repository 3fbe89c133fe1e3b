#include "inferium/ops/text/string_tensor_split_op.hpp"

#include <string>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

string_tensor_split_op::string_tensor_split_op(const graph::output_port& strings) : op_base({strings}) {
  run_validation();
}

core::tensor_handle input_tensor_from_accessor_or_constant(const graph::node_base& node, std::uint64_t port,
                                                           const tensor_accessor& accessor) {
  core::tensor_handle tensor = accessor(port);
  if (core::handle_is_set(tensor)) return tensor;
  if (port >= node.input_count()) return {};
  if (std::shared_ptr<graph::constant_node> constant =
          graph::cast_to_constant(node.input_source_node(port))) {
    return constant->as_tensor();
  }
  return {};
}

std::vector<core::partial_shape> string_split_shape_infer(const graph::node_base& node,
                                                          const std::vector<core::partial_shape>& shapes,
                                                          const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "");
  std::vector<core::partial_shape> result{shapes[0], shapes[0], {}};
  const core::tensor_handle tensor = input_tensor_from_accessor_or_constant(node, 0, accessor);
  if (!core::handle_is_set(tensor)) {
    result[2] = core::partial_shape_from_dimension_list({core::dimension{}});
    return result;
  }
  const std::uint64_t count = core::tensor_handle_element_count(tensor);
  std::int64_t bytes = 0;
  if (count != 0) {
    // The typed access refuses a tensor that does not hold strings.
    const auto* strings =
        static_cast<const std::string*>(core::tensor_handle_data(tensor, core::element_type_string));
    INFERIUM_CHECK(strings != nullptr, "The string tensor has no data");
    for (std::uint64_t i = 0; i < count; ++i) bytes += static_cast<std::int64_t>(strings[i].size());
  }
  result[2] = core::partial_shape_from_lengths({bytes});
  return result;
}

void string_tensor_split_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 1, "The operation takes one input, not ", input_count());
  INFERIUM_NODE_CHECK(*this, input_element_type(0) == core::element_type_string,
                      "The input must hold strings, not elements of type ", input_element_type(0));
  const std::vector<core::partial_shape> shapes =
      string_split_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  if (output_count() != 3) set_output_count(3);
  set_output_type(0, string_split_offset_type, shapes[0]);
  set_output_type(1, string_split_offset_type, shapes[1]);
  set_output_type(2, string_split_byte_type, shapes[2]);
}

graph::node_ptr string_tensor_split_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_string_tensor_split_op(inputs.at(0));
}

std::shared_ptr<string_tensor_split_op> make_string_tensor_split_op(const graph::output_port& strings) {
  return std::make_shared<string_tensor_split_op>(strings);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(string_tensor_split_op, inferium::ops::string_tensor_split_op)
