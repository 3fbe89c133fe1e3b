/*
 * Infers the output type and shape of a two-input windowed operation and converts its single mode
 * to and from text. Construction ends in validation, which finds the number of spatial axes, fills
 * default strides and dilations, and then runs the shape function on the node's own padding lists,
 * so the paddings found there remain on the node. The mode and pad value do not influence the
 * shape; they are stored, visited as attributes and copied into clones.
 */
#include "inferium/ops/convolution/pad_value_convolution_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

// The table is a function-local static: it is built once, on first use, so other static
// initialisers can call this without depending on initialisation order. Its number must match the
// enumerator's value, since both conversions below cast between the two.
const core::enum_text_table& convolution_mode_enum_table() {
  static const core::enum_text_table table("pad_value_convolution_mode_of_combining_products",
                                           {{"xnor-popcount", 0}});
  return table;
}

const std::string& convolution_mode_to_name(convolution_mode value) {
  return core::enum_value_to_name(convolution_mode_enum_table(), static_cast<std::int32_t>(value));
}

convolution_mode convolution_mode_from_name(const std::string& text) {
  return static_cast<convolution_mode>(core::enum_value_from_name(convolution_mode_enum_table(), text));
}

// Takes two unrelated modes: mode selects the entry of convolution_mode, while padding says how
// the window paddings are determined and goes to the base class.
pad_value_convolution_op::pad_value_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    convolution_mode mode, float pad_value, padding_mode padding)
    : windowed_forward_base(graph::output_port_list{data, filter}, strides, padding_begin, padding_end,
                            dilations, padding),
      mode_(mode),
      pad_value_(pad_value) {
  // Runs after mode_ and pad_value_ are set, so validation sees a complete node.
  run_validation();
}

// Prefers the count held by the node and falls back on the shapes. The final argument, 2, is the
// number of non-spatial axes: data [1, 3, 8, 8] gives 4 - 2 = 2. A result of -1 means that neither
// source is known.
std::int64_t windowed_spatial_axis_count(const windowed_op_base& node,
                                         const std::vector<core::partial_shape>& shapes) {
  // Protects the reads of shapes[0] and shapes[1] below.
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, "a windowed operation needs a data and a filter input");
  if (node.spatial_axis_count() != -1) return node.spatial_axis_count();
  return spatial_axis_count_from_shapes(shapes[0], shapes[1], 2);
}

void data_rank_four_check(const windowed_op_base& node, const core::partial_shape& data) {
  // Compatibility rather than equality lets data of unknown rank through, while 3-D or 5-D data is
  // rejected.
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(data), core::dimension_from_length(4)),
      "the data must be 4-D, not ", data);
}

// For data [1, 3, 8, 8] and filter [16, 3, 3, 3] with unit strides and dilations and no padding,
// the result is [1, 16, 6, 6], as 8 - 3 + 1 = 6. The strides and dilations must have their
// defaults by now, which validate_node sees to.
core::partial_shape pad_value_convolution_infer_shape(const pad_value_convolution_op& node,
                                                      const std::vector<core::partial_shape>& shapes,
                                                      padding_list& padding_begin,
                                                      padding_list& padding_end) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, "a windowed operation needs a data and a filter input");
  const std::int64_t n = windowed_spatial_axis_count(node, shapes);
  // Without a spatial count the output stays fully dynamic, and the paddings are not given a
  // length yet.
  if (n == -1) return core::partial_shape_make_dynamic();
  default_zero_paddings(n, padding_begin, padding_end);
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& filter = shapes[1];
  // Takes the filter before the data, the reverse of the calls further down; keep this in mind
  // when moving arguments around.
  convolution_input_shapes_check(node, filter, data);
  // These two checks apply while the node holds no spatial count of its own, that is, when n was
  // derived from the input ranks.
  if (node.spatial_axis_count() == -1) {
    data_rank_four_check(node, data);
    windowed_attribute_sizes_check(node, n, padding_begin, padding_end);
  }
  // Must follow the zero defaults and precede the output size, because it can replace the paddings
  // from which that size is computed.
  windowed_auto_padding_compute(node, data, filter, padding_begin, padding_end);
  // The batch comes from the data and the output channels from axis 0 of the filter. The rank is
  // tested before each axis is read, and a default, unknown dimension stands in when it is
  // dynamic.
  core::partial_shape out = core::partial_shape_from_dimensions(
      {core::partial_shape_rank_is_static(data) ? core::partial_shape_at(data, 0) : core::dimension{},
       core::partial_shape_rank_is_static(filter) ? core::partial_shape_at(filter, 0) : core::dimension{}});
  windowed_output_dimension_infer(node, data, filter, padding_begin, padding_end, out);
  return out;
}

// The type check covers the data input alone, and the output takes over that type; the filter's
// element type is not examined here.
void pad_value_convolution_op::validate_node() {
  const core::element_type t = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t) || core::element_type_is_integral_number(t),
                      "the data must have a numeric element type, not ", t);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const std::int64_t n = windowed_spatial_axis_count(*this, shapes);
  // Has to come before the shape function, which works from the strides and dilations stored on
  // the node.
  if (n != -1) windowed_default_unit_strides(*this, n);
  set_output_type(0, t, pad_value_convolution_infer_shape(*this, shapes, padding_begin_, padding_end_));
}

bool pad_value_convolution_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_windowed_stride_list_attribute(visitor, strides_attribute_name, strides_);
  visit_padding_list_attribute(visitor, padding_begin_attribute_name, padding_begin_);
  visit_padding_list_attribute(visitor, padding_end_attribute_name, padding_end_);
  visit_windowed_stride_list_attribute(visitor, dilations_attribute_name, dilations_);
  // Goes through the text table, so the attribute appears as "xnor-popcount" rather than as the
  // number 0.
  visit_enum_text_attribute(visitor, "mode", mode_, convolution_mode_enum_table());
  visit_float_attribute(visitor, "pad_value", pad_value_);
  visit_padding_mode_attribute(visitor, padding_mode_attribute_name, padding_mode_);
  return true;
}

// Hands over the attributes in constructor order, which differs from the order of
// visit_attributes. The new node validates itself against the new inputs, starting from the
// paddings stored here.
graph::node_ptr pad_value_convolution_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<pad_value_convolution_op>(inputs.at(0), inputs.at(1), strides_, padding_begin_,
                                                    padding_end_, dilations_, mode_, pad_value_,
                                                    padding_mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(pad_value_convolution_op, inferium::ops::pad_value_convolution_op)
