#include "inferium/ops/resize/resize_op_base.hpp"

#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

namespace {

bool one_of(core::element_type type, std::initializer_list<core::element_type> accepted) {
  for (core::element_type t : accepted) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace

resize_op_base::resize_op_base(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                               const resize_attributes& attributes)
    : op_base({data, sizes_or_scales}), attributes_(attributes) {
  graph::add_input_marker_attribute(input_port(1));
}

resize_op_base::resize_op_base(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                               const graph::output_port& axes, const resize_attributes& attributes)
    : op_base({data, sizes_or_scales, axes}), attributes_(attributes) {
  graph::add_input_marker_attribute(input_port(1));
}

resize_op_base::resize_op_base(const graph::output_port& data, const graph::output_port& sizes,
                               const graph::output_port& scales, const graph::output_port& axes,
                               const resize_attributes& attributes)
    : op_base({data, sizes, scales, axes}), attributes_(attributes) {
  graph::add_input_marker_attribute(input_port(1));
  graph::add_input_marker_attribute(input_port(2));
}

bool resize_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, resize_mode_attribute_name, attributes_.mode, resize_mode_names());
  visit_enum_text_attribute(visitor, resize_shape_calculation_attribute_name, attributes_.shape_calculation,
                            resize_shape_calculation_names());
  visit_enum_text_attribute(visitor, resize_coordinate_transform_attribute_name,
                            attributes_.coordinate_transform, resize_coordinate_transform_names());
  visit_enum_text_attribute(visitor, resize_nearest_rounding_attribute_name, attributes_.nearest_rounding,
                            resize_nearest_rounding_names());
  visit_bool_attribute(visitor, resize_antialias_attribute_name, attributes_.antialias);
  visit_int64_list_attribute(visitor, resize_padding_begin_attribute_name, attributes_.padding_begin);
  visit_int64_list_attribute(visitor, resize_padding_end_attribute_name, attributes_.padding_end);
  visit_double_attribute(visitor, resize_cubic_coefficient_attribute_name, attributes_.cubic_coefficient);
  return true;
}

void resize_check_data_element_type(const graph::node_base& node) {
  const core::element_type type = node.input_element_type(0);
  INFERIUM_NODE_CHECK(node,
                      one_of(type, {core::element_type_dynamic, core::element_type_bf16,
                                    core::element_type_f16, core::element_type_f32, core::element_type_i8,
                                    core::element_type_i32, core::element_type_i64, core::element_type_u8}),
                      "The resize data must be of type bf16, f16, f32, i8, i32, i64 or u8, not ", type);
}

void resize_check_sizes_element_type(const graph::node_base& node, core::element_type type) {
  INFERIUM_NODE_CHECK(node,
                      one_of(type, {core::element_type_i32, core::element_type_i64, core::element_type_u32,
                                    core::element_type_u64}),
                      "The resize target sizes must be of a 32- or 64-bit integer type, not ", type);
}

void resize_check_axes_element_type(const graph::node_base& node, core::element_type type) {
  INFERIUM_NODE_CHECK(node,
                      one_of(type, {core::element_type_i32, core::element_type_i64, core::element_type_u32,
                                    core::element_type_u64}),
                      "The resize axes must be of a 32- or 64-bit integer type, not ", type);
}

void resize_check_scales_element_type(const graph::node_base& node, core::element_type type) {
  INFERIUM_NODE_CHECK(node,
                      one_of(type, {core::element_type_bf16, core::element_type_f16, core::element_type_f32}),
                      "The resize scales must be of type bf16, f16 or f32, not ", type);
}

}  // namespace inferium::ops
