/*
 * Validates and evaluates the forward convolution. Validation merges the element types, settles
 * the number of spatial axes, infers the output shape and stores derived paddings in the node.
 * Host evaluation repeats the shape inference for the actual tensors on local copies of the
 * paddings, packs the result into a geometry and hands it to the shared kernel runner. The 16-bit
 * floats leave that path early and are evaluated through a wider type.
 */
#include "inferium/ops/convolution/convolution_op.hpp"

#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/convolution/convolution_evaluation.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

constexpr const char* merge_first_text = "Data element type ";
constexpr const char* merge_second_text = " and filter element type ";
constexpr const char* merge_third_text = " do not match";
constexpr const char* numeric_type_text = "Convolution needs a real or integer element type; got ";
constexpr const char* input_count_text = "Convolution needs a data and a filter input";

}  // namespace

convolution_op::convolution_op(const graph::output_port& data, const graph::output_port& filter,
                               const stride_list& strides, const padding_list& padding_begin,
                               const padding_list& padding_end, const stride_list& dilations,
                               padding_mode mode)
    : windowed_forward_base(graph::output_port_list{data, filter}, strides, padding_begin, padding_end,
                            dilations, mode) {
  // Validation starts here because a virtual call made in a base constructor would not reach this
  // class's validate_node.
  run_validation();
}

void convolution_op::validate_node() {
  // Comes first, as the lines below read inputs 0 and 1.
  INFERIUM_NODE_CHECK(*this, input_count() >= 2, input_count_text);
  const core::element_type data_type = input_element_type(0);
  const core::element_type filter_type = input_element_type(1);
  core::element_type merged;
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, data_type, filter_type), merge_first_text,
                      data_type, merge_second_text, filter_type, merge_third_text);
  // The dynamic type is still open and passes.
  INFERIUM_NODE_CHECK(*this,
                      !core::element_type_is_static(merged) || core::element_type_is_real(merged) ||
                          core::element_type_is_integral_number(merged),
                      numeric_type_text, merged);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  windowed_minimum_ranks_check(*this, shapes[0], shapes[1]);
  // -1 means unknown. The first source that knows the count wins: the value stored by an earlier
  // validation, then the shapes, then the attribute lists. Data [1, 3, 32, 32], laid out as [N, C,
  // spatial...], has two spatial axes.
  std::int64_t n = spatial_axis_count_;
  if (n == -1) n = spatial_axis_count_from_shapes(shapes[0], shapes[1], 2);
  if (n == -1) n = spatial_axis_count_from_attributes(*this);
  // Has to precede shape inference, which reads the strides from the node; with the count unknown
  // the strides stay as they are.
  if (n != -1) windowed_default_unit_strides(*this, n);
  const std::vector<core::partial_shape> out =
      convolution_shape_infer(*this, shapes, padding_begin_, padding_end_);
  set_output_type(0, merged, out.at(0));
  cache_spatial_axis_count(*this, n, shapes);
}

graph::node_ptr convolution_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Passes the paddings as the last validation left them, along with the mode; the new node
  // validates itself on the new inputs.
  return make_convolution_op(inputs.at(0), inputs.at(1), strides_, padding_begin_, padding_end_, dilations_,
                             padding_mode_);
}

// Looks at the data type alone, so a dynamic type gives false, and a filter of another type is
// noticed only at evaluation.
bool convolution_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return convolution_evaluated_types::contains(type) || convolution_promoted_types::contains(type);
}

bool convolution_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (inputs.size() != 2 || outputs.size() != 1) return false;
  if (!core::handle_is_set(inputs[0]) || !core::handle_is_set(inputs[1])) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Branches off before any geometry is built, since the kernels have no 16-bit instantiation.
  if (convolution_promoted_types::contains(type)) return evaluate_with_promoted_types(*this, outputs, inputs);
  convolution_geometry g;
  g.data_shape = core::tensor_handle_shape(inputs[0]);
  g.filter_shape = core::tensor_handle_shape(inputs[1]);
  // The paddings of the tensors' own shapes: derived modes may give other paddings than the ones
  // validation stored for the graph's shapes.
  padding_list begin = padding_begin_;
  padding_list end = padding_end_;
  const std::vector<core::partial_shape> shapes = {core::partial_shape_from_static_shape(g.data_shape),
                                                   core::partial_shape_from_static_shape(g.filter_shape)};
  // With one spatial axis of length 7, a window of 3, dilation 2, stride 1 and no padding, the
  // window covers (3 - 1) * 2 + 1 = 5 positions, so the output length is 7 - 5 + 1 = 3.
  const core::partial_shape out = convolution_shape_infer(*this, shapes, begin, end).at(0);
  if (!core::partial_shape_is_static(out)) return false;
  g.output_shape = core::partial_shape_to_lengths(out);
  g.strides = strides_;
  g.dilations = dilations_;
  // The end padding is not handed over; its effect is already contained in the output shape.
  g.padding_begin = begin;
  // The runner also rejects an unset output handle and a filter or output of another element type,
  // which this method does not test itself.
  return run_convolution_kernel(inputs, outputs[0], g, false);
}

std::shared_ptr<convolution_op> make_convolution_op(const graph::output_port& data,
                                                    const graph::output_port& filter,
                                                    const stride_list& strides,
                                                    const padding_list& padding_begin,
                                                    const padding_list& padding_end,
                                                    const stride_list& dilations, padding_mode mode) {
  return std::make_shared<convolution_op>(data, filter, strides, padding_begin, padding_end, dilations, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(convolution_op, inferium::ops::convolution_op)
