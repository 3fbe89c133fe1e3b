#include "inferium/ops/detection/candidate_box_ops.hpp"

#include <utility>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

const char* const input_roles[] = {"scores", "box adjustments", "image description"};

}  // namespace

candidate_box_op::candidate_box_op(const graph::output_port& scores, const graph::output_port& adjustments,
                                   const graph::output_port& image_description,
                                   const candidate_box_attributes& attributes)
    : candidate_box_op(scores, adjustments, image_description, attributes, unvalidated{}) {
  run_validation();
}

candidate_box_op::candidate_box_op(const graph::output_port& scores, const graph::output_port& adjustments,
                                   const graph::output_port& image_description,
                                   const candidate_box_attributes& attributes, unvalidated)
    : op_base({scores, adjustments, image_description}), attributes_(attributes) {}

void candidate_box_op::set_attributes(candidate_box_attributes attributes) {
  attributes_ = std::move(attributes);
}

core::partial_shape candidate_box_shape_infer(const graph::node_base& node,
                                              const std::vector<core::partial_shape>& input_shapes,
                                              const candidate_box_attributes& attributes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, "the operation takes 3 inputs, not ",
                      input_shapes.size());
  const core::partial_shape& scores = input_shapes[0];
  const core::partial_shape& adjustments = input_shapes[1];
  const core::partial_shape& image = input_shapes[2];
  const core::dimension four = core::dimension_from_length(4);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(scores), four),
                      "the scores must be 4-D, not ", scores);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(adjustments), four),
                      "the box adjustments must be 4-D, not ", adjustments);
  if (core::partial_shape_rank_is_static(image)) {
    const bool fits =
        core::partial_shape_static_rank(image) == 1 &&
        (core::dimension_compatible(core::partial_shape_at(image, 0), core::dimension_from_length(3)) ||
         core::dimension_compatible(core::partial_shape_at(image, 0), four));
    INFERIUM_NODE_CHECK(node, fits, "the image description must be a list of 3 or 4 values, not ", image);
  }
  const bool scores_static = core::partial_shape_rank_is_static(scores);
  const bool adjustments_static = core::partial_shape_rank_is_static(adjustments);
  core::dimension batch;
  if (scores_static) {
    batch = core::partial_shape_at(scores, 0);
    if (adjustments_static) {
      const core::dimension twice =
          core::dimension_multiply(core::partial_shape_at(scores, 1), core::dimension_from_length(2));
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_at(adjustments, 1), twice),
                          "the box adjustments must have twice the score channels (", twice, "), not ",
                          core::partial_shape_at(adjustments, 1));
    }
  }
  if (adjustments_static) {
    core::dimension merged;
    INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, batch, core::partial_shape_at(adjustments, 0)),
                        "the scores' batch ", batch, " and the box adjustments' batch ",
                        core::partial_shape_at(adjustments, 0), " differ");
    batch = merged;
  }
  dimension_multiply_assign(batch, core::dimension_from_length(attributes.boxes_per_image));
  return core::partial_shape_from_dimensions({batch, core::dimension_from_length(5)});
}

core::partial_shape candidate_box_op::validate_first_output() {
  for (std::uint64_t i = 0; i < 3 && i < input_count(); ++i) {
    const core::element_type t = input_element_type(i);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t), "the ", input_roles[i],
                        " must have a floating-point type, not ", t);
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  core::partial_shape out = candidate_box_shape_infer(*this, shapes, attributes_);
  set_output_type(0, input_element_type(0), out);
  return out;
}

void candidate_box_op::validate_node() { validate_first_output(); }

bool candidate_box_op::visit_attributes(core::attribute_visitor& visitor) {
  candidate_box_attributes& a = attributes_;
  visit_int64_attribute(visitor, "base_size", a.int_setting_1);
  visit_int64_attribute(visitor, "pre_nms_topn", a.int_setting_2);
  visit_int64_attribute(visitor, "post_nms_topn", a.boxes_per_image);
  visit_float_attribute(visitor, "nms_thresh", a.float_setting_1);
  visit_int64_attribute(visitor, "feat_stride", a.int_setting_3);
  visit_int64_attribute(visitor, "min_size", a.int_setting_4);
  visit_float_list_attribute(visitor, "ratio", a.float_list_1);
  visit_float_list_attribute(visitor, "scale", a.float_list_2);
  visit_bool_attribute(visitor, "clip_before_nms", a.flag_1);
  visit_bool_attribute(visitor, "clip_after_nms", a.flag_2);
  visit_bool_attribute(visitor, "normalize", a.flag_3);
  visit_float_attribute(visitor, "box_size_scale", a.float_setting_2);
  visit_float_attribute(visitor, "box_coordinate_scale", a.float_setting_3);
  core::visit_text_field(visitor, "framework", a.text_setting);
  return true;
}

graph::node_ptr candidate_box_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_candidate_box_op(inputs.at(0), inputs.at(1), inputs.at(2), attributes_, false);
}

candidate_box_op_v2::candidate_box_op_v2(const graph::output_port& scores,
                                         const graph::output_port& adjustments,
                                         const graph::output_port& image_description,
                                         const candidate_box_attributes& attributes)
    : candidate_box_op(scores, adjustments, image_description, attributes, unvalidated{}) {
  run_validation();
}

void candidate_box_op_v2::validate_node() {
  const core::partial_shape first = validate_first_output();
  set_output_type(1, input_element_type(0),
                  core::partial_shape_from_dimensions({core::partial_shape_at(first, 0)}));
  attributes_.second_output_flag = true;
}

graph::node_ptr candidate_box_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_candidate_box_op(inputs.at(0), inputs.at(1), inputs.at(2), attributes_, true);
}

std::shared_ptr<candidate_box_op> make_candidate_box_op(const graph::output_port& scores,
                                                        const graph::output_port& adjustments,
                                                        const graph::output_port& image_description,
                                                        const candidate_box_attributes& attributes,
                                                        bool second_form) {
  if (second_form)
    return std::make_shared<candidate_box_op_v2>(scores, adjustments, image_description, attributes);
  return std::make_shared<candidate_box_op>(scores, adjustments, image_description, attributes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(candidate_box_op, inferium::ops::candidate_box_op)
INFERIUM_OP_DEFAULT_FACTORY(candidate_box_op_v2, inferium::ops::candidate_box_op_v2)
