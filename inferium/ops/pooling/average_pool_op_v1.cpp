#include "inferium/ops/pooling/average_pool_op_v1.hpp"

#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/pooling/average_pool_shape_inference.hpp"

INFERIUM_OP_DEFAULT_FACTORY(average_pool_op_v1, inferium::ops::average_pool_op_v1)

namespace inferium::ops {

average_pool_op_v1::average_pool_op_v1(const graph::output_port& data, const size_list& strides,
                                       const size_list& begin_pads, const size_list& end_pads,
                                       const size_list& kernel, bool exclude_pad,
                                       pool_rounding_type rounding_mode, padding_mode mode)
    : windowed_op_base_a(data, strides, begin_pads, end_pads, kernel, exclude_pad, rounding_mode, mode) {
  run_validation();
}

void average_pool_op_v1::validate_node() {
  const std::vector<core::partial_shape> shapes{input_partial_shape(0)};
  const std::vector<core::partial_shape> out =
      average_pool_output_shapes(*this, shapes, begin_pads_, end_pads_, false);
  set_output_type(0, input_element_type(0), out[0]);
}

graph::node_ptr average_pool_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_average_pool_op_v1(inputs.at(0), strides_, begin_pads_, end_pads_, window_sizes_, flag_,
                                 rounding_mode_, padding_mode_);
}

std::shared_ptr<average_pool_op_v1> make_average_pool_op_v1(
    const graph::output_port& data, const size_list& strides, const size_list& begin_pads,
    const size_list& end_pads, const size_list& kernel, bool exclude_pad, pool_rounding_type rounding_mode,
    padding_mode mode) {
  return std::make_shared<average_pool_op_v1>(data, strides, begin_pads, end_pads, kernel, exclude_pad,
                                              rounding_mode, mode);
}

}  // namespace inferium::ops
