#include "inferium/ops/detection/box_selection_op.hpp"

#include <algorithm>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/detection/box_suppression_shape_inference.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

bool is_selection_real(core::element_type t) {
  return t == core::element_type_bf16 || t == core::element_type_f16 || t == core::element_type_f32;
}

void check_limit(const graph::node_base& node, const char* role, std::int32_t value) {
  INFERIUM_NODE_CHECK(node, value >= -1, "The ", role, " must be -1 (none) or at least 0, not ", value);
}

// A static dimension of min(limit, upper bound of d); an unbounded d gives the dynamic dimension.
core::dimension limited(std::int32_t limit, const core::dimension& d) {
  const std::int64_t upper = core::dimension_max_length(d);
  return core::dimension_from_length(upper < 0 ? -1 : std::min<std::int64_t>(limit, upper));
}

}  // namespace

const core::enum_text_table& box_selection_mode_a_names() {
  static const core::enum_text_table table("box_selection_op_sort_result_type",
                                           {{"classid", 0}, {"score", 1}, {"none", 2}});
  return table;
}

const core::enum_text_table& box_selection_mode_b_names() {
  static const core::enum_text_table table("box_selection_op_decay_kind_type",
                                           {{"gaussian", 0}, {"linear", 1}});
  return table;
}

box_selection_op::box_selection_op(const graph::output_port& boxes, const graph::output_port& scores,
                                   const box_selection_settings& settings)
    : op_base({boxes, scores}), settings_(settings) {
  run_validation();
}

std::vector<core::partial_shape> box_selection_shape_infer(const box_selection_op& node,
                                                           const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "Box selection takes 2 inputs, not ", shapes.size());
  check_boxes_rank_three(node, shapes);
  check_scores_rank_three(node, shapes);
  const core::dimension any;
  std::vector<core::partial_shape> out = {
      core::partial_shape_from_dimensions({any, core::dimension_from_length(6)}),
      core::partial_shape_from_dimensions({any, core::dimension_from_length(1)}),
      core::partial_shape_from_dimensions({any})};
  const core::partial_shape& boxes = shapes[0];
  const core::partial_shape& scores = shapes[1];
  if (!core::partial_shape_rank_is_static(boxes)) return out;

  const box_selection_settings& s = node.settings();
  check_limit(node, "per-class limit", s.per_class_limit);
  check_limit(node, "per-item limit", s.per_item_limit);
  check_limit(node, "third limit", s.third_limit);
  core::dimension count = s.per_class_limit < 0
                              ? core::partial_shape_at(boxes, 1)
                              : limited(s.per_class_limit, core::partial_shape_at(boxes, 1));
  if (core::partial_shape_rank_is_static(scores)) {
    check_batch_counts_match(node, shapes);
    check_box_counts_match(node, shapes);
    dimension_multiply_assign(count, core::partial_shape_at(scores, 1));
    if (s.per_item_limit >= 0) count = limited(s.per_item_limit, count);
    dimension_multiply_assign(count, core::partial_shape_at(scores, 0));
    const core::dimension selected = core::dimension_from_bounds(0, core::dimension_max_length(count));
    core::partial_shape_at_mutable(out[0], 0) = selected;
    core::partial_shape_at_mutable(out[1], 0) = selected;
  }
  check_box_value_count(node, shapes);
  core::partial_shape_at_mutable(out[2], 0) = core::partial_shape_at(boxes, 0);
  return out;
}

void box_selection_check_types(const box_selection_op& node) {
  const core::element_type index = node.settings().index_element_type;
  INFERIUM_NODE_CHECK(node, index == core::element_type_i32 || index == core::element_type_i64,
                      "The output index element type must be i32 or i64, not ", index);
  const core::element_type boxes = node.input_element_type(0);
  const core::element_type scores = node.input_element_type(1);
  INFERIUM_NODE_CHECK(node, is_selection_real(boxes), "The boxes must be bf16, f16 or f32, not ", boxes);
  INFERIUM_NODE_CHECK(node, is_selection_real(scores), "The scores must be bf16, f16 or f32, not ", scores);
  INFERIUM_NODE_CHECK(node, core::element_type_compatible(boxes, scores),
                      "The boxes and the scores must have the same element type, not ", boxes, " and ",
                      scores);
}

void box_selection_op::validate_node() {
  const std::vector<core::partial_shape> shapes =
      box_selection_shape_infer(*this, graph::node_input_partial_shapes(*this));
  box_selection_check_types(*this);
  set_output_count(3);
  set_output_type(0, input_element_type(0), shapes[0]);
  set_output_type(1, settings_.index_element_type, shapes[1]);
  set_output_type(2, settings_.index_element_type, shapes[2]);
}

bool box_selection_op::visit_attributes(core::attribute_visitor& visitor) {
  box_selection_settings& s = settings_;
  visit_enum_text_attribute(visitor, "sort_result_type", s.box_mode_a, box_selection_mode_a_names());
  visit_element_type_attribute(visitor, "output_type", s.index_element_type);
  visit_int32_attribute(visitor, "nms_top_k", s.per_class_limit);
  visit_int32_attribute(visitor, "keep_top_k", s.per_item_limit);
  visit_bool_attribute(visitor, "sort_result_across_batch", s.box_flag_a);
  visit_float_attribute(visitor, "score_threshold", s.box_value_a);
  visit_int32_attribute(visitor, "background_class", s.third_limit);
  visit_enum_text_attribute(visitor, "decay_function", s.box_mode_b, box_selection_mode_b_names());
  visit_float_attribute(visitor, "gaussian_sigma", s.box_value_b);
  visit_float_attribute(visitor, "post_threshold", s.box_value_c);
  visit_bool_attribute(visitor, "normalized", s.box_flag_b);
  return true;
}

graph::node_ptr box_selection_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_NODE_CHECK(*this, inputs.size() == 2, "Box selection is copied onto 2 inputs, not ",
                      inputs.size());
  return make_box_selection_op(inputs[0], inputs[1], settings_);
}

std::shared_ptr<box_selection_op> make_box_selection_op(const graph::output_port& boxes,
                                                        const graph::output_port& scores,
                                                        const box_selection_settings& settings) {
  return std::make_shared<box_selection_op>(boxes, scores, settings);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(box_selection_op, inferium::ops::box_selection_op)
