#include "inferium/ops/detection/anchor_box_ops.hpp"

#include <optional>
#include <utility>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

const char* const input_roles[] = {"layer size", "image size"};

// Layer and image sizes of every integer type.
using size_input_types = core::integer_element_codes;

bool evaluate_anchor_boxes(const graph::tensor_list& outputs, const graph::tensor_list& inputs,
                           const anchor_box_attributes& record) {
  INFERIUM_CHECK(outputs.size() == 1, "anchor boxes have one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 2, "anchor boxes take two inputs, not ", inputs.size());
  core::tensor_handle output = outputs[0];
  return core::dispatch_element_type<size_input_types>(
      core::tensor_handle_element_type(inputs[0]), [&]<core::element_code C>() {
        prior_box_evaluate_typed<core::element_type_t<C>>(inputs[0], inputs[1], output, record);
      });
}

}  // namespace

// ---- shared parts ----

std::vector<core::partial_shape> anchor_box_input_shapes(const graph::node_base& node) {
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const core::element_type t = node.input_element_type(i);
    INFERIUM_NODE_CHECK(node, core::element_type_is_integral_number(t), "the ",
                        i < 2 ? input_roles[i] : "extra input", " (input ", i,
                        ") must have an integer type, not ", t);
    shapes.push_back(node.input_partial_shape(i));
  }
  return shapes;
}

std::vector<core::partial_shape> anchor_box_shape_infer(const graph::node_base& node,
                                                        const std::vector<core::partial_shape>& input_shapes,
                                                        const tensor_accessor& accessor,
                                                        std::int64_t boxes_per_position) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "anchor boxes take 2 input shapes, not ",
                      input_shapes.size());
  const core::dimension r0 = core::partial_shape_rank(input_shapes[0]);
  const core::dimension r1 = core::partial_shape_rank(input_shapes[1]);
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(r0, r1) && core::dimension_compatible(r0, core::dimension_from_length(1)),
      "the layer size and the image size must both be 1-D, their ranks are ", r0, " and ", r1);
  INFERIUM_NODE_CHECK(node, boxes_per_position >= 0,
                      "the attributes give a negative number of boxes per position (", boxes_per_position,
                      ")");
  std::vector<core::dimension> dims{core::dimension_from_length(2)};
  const std::optional<core::partial_shape> layer = input_constant_as_partial_shape(node, 0, accessor);
  if (layer) {
    const std::int64_t count = core::dimension_length(core::partial_shape_rank(*layer));
    INFERIUM_NODE_CHECK(node, count == 2, "the layer size must hold 2 values, not ", count);
    core::dimension n =
        core::dimension_multiply(core::partial_shape_at(*layer, 0), core::partial_shape_at(*layer, 1));
    n = core::dimension_multiply(n, core::dimension_from_length(boxes_per_position));
    dims.push_back(core::dimension_multiply(n, core::dimension_from_length(4)));
  } else {
    dims.emplace_back();
  }
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

core::dimension prior_box_number_of_priors(const anchor_box_op& node) {
  return core::dimension_from_length(anchor_box_count(node.attributes()));
}

template <typename T>
bool prior_box_evaluate_typed(const core::tensor_handle& layer_size, const core::tensor_handle& image_size,
                              core::tensor_handle& output, const anchor_box_attributes& attributes) {
  const core::element_type type = core::tensor_handle_element_type(layer_size);
  // The image size is read with the layer size's type: a tensor of another type is refused rather
  // than read through the wrong width.
  const T* layer = core::tensor_handle_data_as<const T>(layer_size, type);
  const T* image = core::tensor_handle_data_as<const T>(image_size, type);
  // An output made before its length was known (the layer size is not a constant) holds no
  // elements yet: it takes its shape from the layer size here, before the kernel checks it.
  if (core::tensor_handle_element_count(output) == 0) {
    const std::int64_t row =
        anchor_box_row_length(layer, core::tensor_handle_element_count(layer_size), attributes);
    core::tensor_handle_set_shape(output, {2, static_cast<std::uint64_t>(row)});
  }
  const core::static_shape& shape = core::tensor_handle_shape(output);
  const std::vector<std::int64_t> dims(shape.begin(), shape.end());
  anchor_box_kernel<T>(layer, core::tensor_handle_element_count(layer_size), image,
                       core::tensor_handle_element_count(image_size),
                       core::tensor_handle_data_as<float>(output, core::element_type_f32),
                       core::tensor_handle_element_count(output), dims, attributes);
  return true;
}

#define INFERIUM_PRIOR_BOX_TYPED(T)                                                                 \
  template bool prior_box_evaluate_typed<T>(const core::tensor_handle&, const core::tensor_handle&, \
                                            core::tensor_handle&, const anchor_box_attributes&);
INFERIUM_PRIOR_BOX_TYPED(std::int8_t)
INFERIUM_PRIOR_BOX_TYPED(std::int16_t)
INFERIUM_PRIOR_BOX_TYPED(std::int32_t)
INFERIUM_PRIOR_BOX_TYPED(std::int64_t)
INFERIUM_PRIOR_BOX_TYPED(std::uint8_t)
INFERIUM_PRIOR_BOX_TYPED(std::uint16_t)
INFERIUM_PRIOR_BOX_TYPED(std::uint32_t)
INFERIUM_PRIOR_BOX_TYPED(std::uint64_t)
#undef INFERIUM_PRIOR_BOX_TYPED

anchor_box_op_common::anchor_box_op_common(const graph::output_port& layer_size,
                                           const graph::output_port& image_size,
                                           anchor_box_attributes attributes)
    : op_base({layer_size, image_size}), attributes_(std::move(attributes)) {}

void anchor_box_op_common::validate_node() {
  const std::vector<core::partial_shape> shapes = anchor_box_input_shapes(*this);
  std::vector<core::partial_shape> out =
      anchor_box_shape_infer(*this, shapes, empty_tensor_accessor(), boxes_per_position());
  set_output_type(0, core::element_type_f32, out[0]);
  set_input_flag_a(0, true);
}

bool anchor_box_op_common::has_evaluate() const {
  if (input_count() == 0) return false;
  const core::element_type t = input_element_type(0);
  return core::dispatch_element_type<size_input_types>(t, []<core::element_code>() {});
}

bool anchor_box_op_common::visit_fields(core::attribute_visitor& visitor, bool with_order) {
  anchor_box_attributes& a = attributes_;
  visit_float_list_attribute(visitor, "min_size", a.min_sizes);
  visit_float_list_attribute(visitor, "max_size", a.max_sizes);
  visit_float_list_attribute(visitor, "aspect_ratio", a.aspect_ratios);
  visit_float_list_attribute(visitor, "density", a.densities);
  visit_float_list_attribute(visitor, "fixed_ratio", a.fixed_ratios);
  visit_float_list_attribute(visitor, "fixed_size", a.fixed_sizes);
  visit_bool_attribute(visitor, anchor_box_clip_key, a.clip);
  visit_bool_attribute(visitor, "flip", a.flip);
  visit_float_attribute(visitor, anchor_box_step_key, a.step);
  visit_float_attribute(visitor, anchor_box_offset_key, a.offset);
  visit_float_list_attribute(visitor, anchor_box_variances_key, a.variances);
  visit_bool_attribute(visitor, "scale_all_sizes", a.per_size_ratio_boxes);
  if (with_order) visit_bool_attribute(visitor, "min_max_aspect_ratios_order", a.max_box_before_ratio_boxes);
  return true;
}

// ---- first form ----

anchor_box_op::anchor_box_op(const graph::output_port& layer_size, const graph::output_port& image_size,
                             anchor_box_attributes attributes)
    : anchor_box_op_common(layer_size, image_size, std::move(attributes)) {
  attributes_.max_box_before_ratio_boxes = true;
  run_validation();
}

void anchor_box_op::set_attributes(anchor_box_attributes attributes) {
  attributes_ = std::move(attributes);
  attributes_.max_box_before_ratio_boxes = true;
}

std::int64_t anchor_box_op::boxes_per_position() const {
  return core::dimension_length(prior_box_number_of_priors(*this));
}

bool anchor_box_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_fields(visitor, false);
}

graph::node_ptr anchor_box_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_prior_box_op(inputs.at(0), inputs.at(1), attributes_);
}

bool anchor_box_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  return evaluate_anchor_boxes(outputs, inputs, attributes_);
}

// ---- second form ----

anchor_box_op_v2::anchor_box_op_v2(const graph::output_port& layer_size, const graph::output_port& image_size,
                                   anchor_box_attributes attributes)
    : anchor_box_op_common(layer_size, image_size, std::move(attributes)) {
  run_validation();
}

void anchor_box_op_v2::set_attributes(anchor_box_attributes attributes) {
  attributes_ = std::move(attributes);
}

std::int64_t anchor_box_op_v2::boxes_per_position() const { return anchor_box_count(attributes_); }

bool anchor_box_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  return visit_fields(visitor, true);
}

graph::node_ptr anchor_box_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_prior_box_ordered_op(inputs.at(0), inputs.at(1), attributes_);
}

bool anchor_box_op_v2::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  return evaluate_anchor_boxes(outputs, inputs, attributes_);
}

std::shared_ptr<anchor_box_op> make_prior_box_op(const graph::output_port& layer_size,
                                                 const graph::output_port& image_size,
                                                 anchor_box_attributes attributes) {
  return std::make_shared<anchor_box_op>(layer_size, image_size, std::move(attributes));
}

std::shared_ptr<anchor_box_op_v2> make_prior_box_ordered_op(const graph::output_port& layer_size,
                                                            const graph::output_port& image_size,
                                                            anchor_box_attributes attributes) {
  return std::make_shared<anchor_box_op_v2>(layer_size, image_size, std::move(attributes));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(anchor_box_op, inferium::ops::anchor_box_op)
INFERIUM_OP_DEFAULT_FACTORY(anchor_box_op_v2, inferium::ops::anchor_box_op_v2)
