/*
 * Validates transposed-convolution nodes, infers their output shape and evaluates them on host
 * tensors. Validation and evaluation share one shape inference: validation gives it the node's own
 * padding lists and no tensors, while evaluation gives it copies and the real input tensors. An
 * optional third input carries the requested spatial sizes, and its value, or failing that the
 * input ranks, tells how many spatial axes there are. Validation fills in missing per-axis
 * attributes before inferring the shape, so the stored lists can change when it runs.
 */
#include "inferium/ops/convolution/transposed_convolution_op.hpp"

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/port_bounds_shape.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/convolution/convolution_evaluation.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

// These three pieces are joined around the two element types when data and filter disagree.
constexpr const char* merge_first_text = "Data element type ";
constexpr const char* merge_second_text = " and filter element type ";
constexpr const char* merge_third_text = " do not match";
constexpr const char* numeric_type_text = "Transposed convolution needs a real or integer element type; got ";
constexpr const char* shape_type_text =
    "The requested output shape input must have an integer element type; got ";
constexpr const char* input_count_text = "Transposed convolution needs a data and a filter input";
constexpr const char* one_input_text =
    "The output shape can only be set on a node with no inputs, or with data and filter inputs";

// Default-made dimensions are fully dynamic. A negative count gives an empty list, which matters
// because callers pass rank - 2: an input of rank 1 would otherwise ask for -1 entries, a huge
// number once converted to size_t.
std::vector<core::dimension> dynamic_dimensions(std::int64_t count) {
  return std::vector<core::dimension>(static_cast<std::size_t>(count < 0 ? 0 : count));
}

}  // namespace

transposed_convolution_op::transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding)
    : windowed_transposed_base(graph::output_port_list{data, filter, output_shape}, strides, padding_begin,
                               padding_end, dilations, mode, output_padding) {
  // The mark is set before validation runs, so the input is already marked when validation looks
  // at the node.
  graph::add_input_marker_attribute(input_port(2));
  run_validation();
}

transposed_convolution_op::transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode, const padding_list& output_padding)
    : windowed_transposed_base(graph::output_port_list{data, filter}, strides, padding_begin, padding_end,
                               dilations, mode, output_padding) {
  run_validation();
}

// The steps depend on each other: the axis count comes from the shapes and the requested sizes,
// the defaults need the axis count, and shape inference reads the defaulted lists through the
// node.
void transposed_convolution_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() >= 2, input_count_text);
  const core::element_type data_type = input_element_type(0);
  const core::element_type filter_type = input_element_type(1);
  core::element_type merged;
  // The merged type, not the type of either input, becomes the output type below.
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, data_type, filter_type), merge_first_text,
                      data_type, merge_second_text, filter_type, merge_third_text);
  // A type that is still unknown passes here and in the shape input's check below; only a known
  // type can be refused.
  INFERIUM_NODE_CHECK(*this,
                      !core::element_type_is_static(merged) || core::element_type_is_real(merged) ||
                          core::element_type_is_integral_number(merged),
                      numeric_type_text, merged);
  if (input_count() >= 3) {
    const core::element_type shape_type = input_element_type(2);
    INFERIUM_NODE_CHECK(
        *this, !core::element_type_is_static(shape_type) || core::element_type_is_integral_number(shape_type),
        shape_type_text, shape_type);
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const core::partial_shape requested = transposed_output_spatial_shape();
  const std::int64_t n = transposed_spatial_axis_count(*this, shapes, requested);
  // -1 means the number of spatial axes is not known yet, so the lists keep their present length
  // until a later validation knows it.
  if (n != -1) {
    windowed_default_unit_strides(*this, n);
    // Only an empty list is filled, so values that were given stay. With two spatial axes an empty
    // output padding becomes {0, 0}.
    if (output_padding_.empty()) output_padding_.assign(static_cast<std::size_t>(n), 0);
  }
  // The member lists themselves are passed, so paddings that inference derives from the padding
  // mode end up stored in the node.
  const std::vector<core::partial_shape> out = transposed_convolution_shape_infer(
      *this, shapes, padding_begin_, padding_end_, empty_tensor_accessor());
  set_output_type(0, merged, out.at(0));
  cache_spatial_axis_count(*this, n, shapes);
  set_input_flag_a(0, true);
  set_input_flag_a(1, true);
}

// The copy takes the lists as validation left them, including filled-in defaults. The number of
// new inputs picks the overload, and the three-input one also marks the shape input again.
graph::node_ptr transposed_convolution_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 3) {
    return make_transposed_convolution_op(inputs[0], inputs[1], inputs[2], strides_, padding_begin_,
                                          padding_end_, dilations_, padding_mode_, output_padding_);
  }
  return make_transposed_convolution_op(inputs.at(0), inputs.at(1), strides_, padding_begin_, padding_end_,
                                        dilations_, padding_mode_, output_padding_);
}

// Tries the sources from most to least telling: the value bounds of input 2, the data rank, the
// filter rank, and last the length of input 2. It copes with a node that has few or no inputs,
// which is why each source tests the input count first.
core::partial_shape transposed_convolution_op::transposed_output_spatial_shape() const {
  if (input_count() >= 3) {
    core::partial_shape from_bounds;
    if (graph::port_bounds_as_partial_shape(input_source(2), from_bounds)) return from_bounds;
  }
  // -1 stands for a missing input or an unknown rank, which keeps it apart from a real rank of 0.
  const auto rank_of = [&](std::uint64_t i) -> std::int64_t {
    if (input_count() <= i || !core::partial_shape_rank_is_static(input_partial_shape(i))) return -1;
    return static_cast<std::int64_t>(core::partial_shape_static_rank(input_partial_shape(i)));
  };
  // Data and filter each have two leading axes that are not spatial, so data of rank 4 gives two
  // dynamic sizes.
  if (rank_of(0) != -1) return core::partial_shape_from_dimensions(dynamic_dimensions(rank_of(0) - 2));
  if (rank_of(1) != -1) return core::partial_shape_from_dimensions(dynamic_dimensions(rank_of(1) - 2));
  if (input_count() >= 3) {
    const core::partial_shape& third = input_partial_shape(2);
    // The values are unknown here, but their number still is the number of spatial axes: a third
    // input of shape [3] gives rank 3.
    if (core::partial_shape_is_static(third) && core::partial_shape_static_rank(third) == 1)
      return core::partial_shape_dynamic_of_rank(core::partial_shape_at(third, 0));
  }
  return core::partial_shape_make_dynamic();
}

// Replaces only the source of input 2 on a node that already has data and filter, leaving those
// two as they are. The values {5, 7} become a constant of shape [2].
void transposed_convolution_op::set_output_shape(const std::vector<std::uint64_t>& values) {
  INFERIUM_NODE_CHECK(*this, input_count() != 1, one_input_text);
  // The type is read before any input is replaced, so an existing shape input keeps its element
  // type.
  const core::element_type type =
      input_count() >= 3 ? input_element_type(2) : default_output_shape_element_type;
  // Inputs 0 and 1 must exist before input 2 can be set. A single constant of shape [0] feeds
  // both, so they share one source node until real inputs are connected.
  if (input_count() == 0) {
    const auto empty = std::make_shared<graph::constant_node>(true, type, core::static_shape{0});
    set_input_source(0, empty->output_port(0));
    set_input_source(1, empty->output_port(0));
  }
  const auto sizes = make_constant_node_from_uint64_values(type, core::static_shape{values.size()}, values);
  set_input_source(2, sizes->output_port(0));
}

bool transposed_convolution_op::is_dynamic() const {
  if (has_dynamic_input()) return true;
  // A requested shape that is not yet known leaves the output size open even when all input shapes
  // are static.
  if (input_count() >= 3) return !graph::output_value_is_known(input_source(2));
  return false;
}

// Asks only about the data type, and accepts types the kernel handles directly as well as those
// evaluated through promotion.
bool transposed_convolution_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return convolution_evaluated_types::contains(type) || convolution_promoted_types::contains(type);
}

// Returns false, rather than failing a check, when the tensors do not match the node's inputs, a
// handle is unset or the output shape stays open.
bool transposed_convolution_op::evaluate_on_host(graph::tensor_list& outputs,
                                                 const graph::tensor_list& inputs) const {
  if ((inputs.size() != 2 && inputs.size() != 3) || inputs.size() != input_count() || outputs.size() != 1)
    return false;
  for (const core::tensor_handle& t : inputs)
    if (!core::handle_is_set(t)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Promoted types leave before any geometry is built, since the whole call is handed over with
  // the original tensors.
  if (convolution_promoted_types::contains(type)) return evaluate_with_promoted_types(*this, outputs, inputs);
  convolution_geometry g;
  g.data_shape = core::tensor_handle_shape(inputs[0]);
  g.filter_shape = core::tensor_handle_shape(inputs[1]);
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs)
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  // Inference may rewrite the paddings and this method is const, so it works on copies; the node
  // keeps its lists and each call resolves them for the actual shapes.
  padding_list begin = padding_begin_;
  padding_list end = padding_end_;
  // Unlike in validation, inference can read the requested sizes from the tensor given for input
  // 2.
  const vector_tensor_accessor accessor(inputs);
  const core::partial_shape out =
      transposed_convolution_shape_infer(*this, shapes, begin, end, accessor).at(0);
  if (!core::partial_shape_is_static(out)) return false;
  g.output_shape = core::partial_shape_to_lengths(out);
  g.strides = strides_;
  g.dilations = dilations_;
  // Taken from the copy after inference, so the kernel sees the resolved begin paddings. The end
  // paddings are not passed on; they have already played their part in the output shape.
  g.padding_begin = begin;
  return run_convolution_kernel(inputs, outputs[0], g, true);
}

std::shared_ptr<transposed_convolution_op> make_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding) {
  return std::make_shared<transposed_convolution_op>(data, filter, output_shape, strides, padding_begin,
                                                     padding_end, dilations, mode, output_padding);
}

// Differs from the overload above in having the strides as third argument; the node then has two
// inputs and no requested shape.
std::shared_ptr<transposed_convolution_op> make_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode, const padding_list& output_padding) {
  return std::make_shared<transposed_convolution_op>(data, filter, strides, padding_begin, padding_end,
                                                     dilations, mode, output_padding);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(transposed_convolution_op, inferium::ops::transposed_convolution_op)
