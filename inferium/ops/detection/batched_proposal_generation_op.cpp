#include "inferium/ops/detection/batched_proposal_generation_op.hpp"

#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

using shapes_t = std::vector<core::partial_shape>;

bool rank_compatible(const core::partial_shape& s, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(s), core::dimension_from_length(rank));
}

const core::dimension& at(const core::partial_shape& s, std::int64_t i) {
  return core::partial_shape_at(s, i);
}

bool compatible(const core::dimension& a, const core::dimension& b) {
  return core::dimension_compatible(a, b);
}

// batch := merge(batch, d); batch counts that do not intersect are refused.
void merge_batch(const graph::node_base& node, const shapes_t& shapes, core::dimension& batch,
                 const core::dimension& d, const char* role) {
  core::dimension merged;
  const bool agree = core::dimension_merge(merged, batch, d);
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, agree, "The batch count of the ", role, " (", d,
                                  ") differs from the other inputs' (", batch, ")");
  batch = merged;
}

}  // namespace

batched_proposal_generation_op::batched_proposal_generation_op(const graph::output_port& info,
                                                               const graph::output_port& anchors,
                                                               const graph::output_port& deltas,
                                                               const graph::output_port& scores,
                                                               const proposal_generation_settings& settings,
                                                               core::element_type count_element_type)
    : op_base({info, anchors, deltas, scores}), settings_(settings), count_element_type_(count_element_type) {
  run_validation();
}

shapes_t batched_proposal_generation_shape_infer(const batched_proposal_generation_op& node,
                                                 const shapes_t& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4, "Proposal generation takes 4 inputs, not ", shapes.size());
  const core::partial_shape& info = shapes[0];
  const core::partial_shape& anchors = shapes[1];
  const core::partial_shape& deltas = shapes[2];
  const core::partial_shape& scores = shapes[3];
  const core::dimension four = core::dimension_from_length(4);
  core::dimension batch;

  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(info, 2),
                                  "The image information must be 2-D");
  const bool info_static = core::partial_shape_rank_is_static(info);
  if (info_static) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(
        node, shapes,
        compatible(at(info, 1), core::dimension_from_length(3)) || compatible(at(info, 1), four),
        "Each image is described by 3 or 4 values, not ", at(info, 1));
    merge_batch(node, shapes, batch, at(info, 0), "image information");
  }
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(anchors, 4), "The anchors must be 4-D");
  const bool anchors_static = core::partial_shape_rank_is_static(anchors);
  if (anchors_static) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(anchors, 3), four),
                                    "Each anchor must hold 4 values, not ", at(anchors, 3));
  }
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(deltas, 4), "The box deltas must be 4-D");
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(scores, 4), "The scores must be 4-D");
  const bool deltas_static = core::partial_shape_rank_is_static(deltas);
  const bool scores_static = core::partial_shape_rank_is_static(scores);
  if (deltas_static) merge_batch(node, shapes, batch, at(deltas, 0), "box deltas");
  if (scores_static) merge_batch(node, shapes, batch, at(scores, 0), "scores");

  if (deltas_static && scores_static) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(deltas, 0), at(scores, 0)),
                                    "The box deltas and the scores must have the same batch count");
    const core::dimension four_per_anchor = core::dimension_multiply(at(scores, 1), four);
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(deltas, 1), four_per_anchor),
                                    "The box deltas must hold 4 values per anchor (", four_per_anchor,
                                    "), not ", at(deltas, 1));
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(deltas, 2), at(scores, 2)),
                                    "The box deltas and the scores must have the same height");
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(deltas, 3), at(scores, 3)),
                                    "The box deltas and the scores must have the same width");
    if (info_static) {
      INFERIUM_NODE_CHECK_WITH_INPUTS(
          node, shapes, compatible(at(deltas, 0), at(info, 0)),
          "The box deltas and the image information must have the same batch count");
    }
  }
  if (scores_static && anchors_static) {
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(anchors, 0), at(scores, 2)),
                                    "The anchors and the scores must have the same height");
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(anchors, 1), at(scores, 3)),
                                    "The anchors and the scores must have the same width");
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, compatible(at(anchors, 2), at(scores, 1)),
                                    "The anchors and the scores must have the same anchor count");
  }
  const core::dimension total =
      core::dimension_multiply(batch, core::dimension_from_length(node.settings().per_image_limit));
  const core::dimension rows = core::dimension_from_bounds(0, core::dimension_max_length(total));
  return {core::partial_shape_from_dimensions({rows, four}), core::partial_shape_from_dimensions({rows}),
          core::partial_shape_from_dimensions({batch})};
}

void batched_proposal_generation_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, settings_.first_limit >= 1,
                      "The count kept before suppression must be at least 1, not ", settings_.first_limit);
  INFERIUM_NODE_CHECK(*this, settings_.per_image_limit >= 1,
                      "The count kept per image must be at least 1, not ", settings_.per_image_limit);
  INFERIUM_NODE_CHECK(*this, settings_.float_c == 1.0f, "The threshold decay factor must be 1, not ",
                      settings_.float_c);
  const shapes_t shapes =
      batched_proposal_generation_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_count(3);
  set_output_type(0, input_element_type(0), shapes[0]);
  set_output_type(1, input_element_type(0), shapes[1]);
  INFERIUM_NODE_CHECK(
      *this, count_element_type_ == core::element_type_i32 || count_element_type_ == core::element_type_i64,
      "The per-image count element type must be i32 or i64, not ", count_element_type_);
  set_output_type(2, count_element_type_, shapes[2]);
}

bool batched_proposal_generation_op::visit_attributes(core::attribute_visitor& visitor) {
  proposal_generation_settings& s = settings_;
  visit_float_attribute(visitor, "min_size", s.float_a);
  visit_float_attribute(visitor, "nms_threshold", s.float_b);
  visit_int64_attribute(visitor, "post_nms_count", s.per_image_limit);
  visit_int64_attribute(visitor, "pre_nms_count", s.first_limit);
  visit_bool_attribute(visitor, "normalized", s.flag_a);
  visit_float_attribute(visitor, "nms_eta", s.float_c);
  visit_element_type_attribute(visitor, "roi_num_type", count_element_type_);
  return true;
}

graph::node_ptr batched_proposal_generation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_NODE_CHECK(*this, inputs.size() == 4, "Proposal generation is copied onto 4 inputs, not ",
                      inputs.size());
  return make_batched_proposal_generation_op(inputs[0], inputs[1], inputs[2], inputs[3], settings_,
                                             count_element_type_);
}

std::shared_ptr<batched_proposal_generation_op> make_batched_proposal_generation_op(
    const graph::output_port& info, const graph::output_port& anchors, const graph::output_port& deltas,
    const graph::output_port& scores, const proposal_generation_settings& settings,
    core::element_type count_element_type) {
  return std::make_shared<batched_proposal_generation_op>(info, anchors, deltas, scores, settings,
                                                          count_element_type);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(batched_proposal_generation_op, inferium::ops::batched_proposal_generation_op)
