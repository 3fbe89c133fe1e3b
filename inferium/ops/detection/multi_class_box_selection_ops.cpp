/*
 * Infers the shapes and validates both versions of the multi-class box selection. Each value
 * constructor runs validation, which goes through validate_node to one shared function: shape rule
 * first, then the settings checks, then the three outputs. How many boxes get selected depends on
 * the data, so the rule gives an upper bound. With two inputs the boxes start with the batch and
 * the scores are [batch, classes, boxes]; with three, boxes and scores start with the classes and
 * the batch size comes from the counts.
 */
#include "inferium/ops/detection/multi_class_box_selection_ops.hpp"

#include <algorithm>

#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/detection/box_suppression_shape_inference.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

using shapes_t = std::vector<core::partial_shape>;

// An unknown rank passes too, which is why the shape rule still tests for a static rank before it
// reads dimensions.
bool rank_compatible(const core::partial_shape& s, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(s), core::dimension_from_length(rank));
}

}  // namespace

// For the three-input form, where the scores are [classes, boxes] and have no batch dimension.
void check_scores_rank_two(const graph::node_base& node, const shapes_t& shapes) {
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(shapes[1], 2), "The scores must be 2-D, not ",
                                  shapes[1]);
}

// Reads shapes[2], so it may be called only with three inputs.
void check_counts_rank_one(const graph::node_base& node, const shapes_t& shapes) {
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, rank_compatible(shapes[2], 1),
                                  "The per-item box counts must be 1-D, not ", shapes[2]);
}

// In the three-input form the box count is dimension 1 of both shapes. Both ranks must be known
// before the call, since the dimensions are read directly.
void check_box_counts_match_2d(const graph::node_base& node, const shapes_t& shapes) {
  INFERIUM_NODE_CHECK_WITH_INPUTS(
      node, shapes,
      core::dimension_compatible(core::partial_shape_at(shapes[0], 1), core::partial_shape_at(shapes[1], 1)),
      "The boxes and the scores must have the same box count");
}

// Works in two stages: it sets up outputs with open counts, then narrows them once the ranks it
// needs are known. A missing rank returns the open outputs instead of failing.
shapes_t multi_class_box_selection_shape_infer(const multi_class_box_selection_base& node,
                                               const shapes_t& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "Multi-class box selection takes 2 or 3 inputs, not ", shapes.size());
  const bool three = shapes.size() == 3;
  check_boxes_rank_three(node, shapes);
  if (three) {
    check_scores_rank_two(node, shapes);
    check_counts_rank_one(node, shapes);
  } else {
    check_scores_rank_three(node, shapes);
  }
  const core::dimension any;
  // The second dimensions, 6 and 1, are fixed whatever the inputs are; the first dimensions are
  // what the rest of the function fills in.
  shapes_t out = {core::partial_shape_from_dimensions({any, core::dimension_from_length(6)}),
                  core::partial_shape_from_dimensions({any, core::dimension_from_length(1)}),
                  core::partial_shape_from_dimensions({any})};
  const core::partial_shape& boxes = shapes[0];
  const core::partial_shape& scores = shapes[1];
  if (!core::partial_shape_rank_is_static(boxes)) return out;

  const bool scores_static = core::partial_shape_rank_is_static(scores);
  // The first dimensions (batch, or classes in the three-input form) are compared when both ranks
  // are known.
  if (scores_static) check_batch_counts_match(node, shapes);
  // Needs the boxes alone, so it runs before the return for scores of unknown rank.
  check_box_value_count(node, shapes);
  if (!scores_static) return out;
  if (three) {
    check_box_counts_match_2d(node, shapes);
    // The batch size is the length of the counts, so without their rank the total cannot be
    // bounded.
    if (!core::partial_shape_rank_is_static(shapes[2])) return out;
  } else {
    check_box_counts_match(node, shapes);
  }

  const multi_class_box_selection_settings& s = node.settings();
  // These three dimensions feed the bound. Classes and batch come from different inputs in the two
  // forms, because the first dimension of the boxes is the batch in one and the classes in the
  // other.
  const core::dimension& boxes_per_class = core::partial_shape_at(boxes, 1);
  const core::dimension& classes =
      three ? core::partial_shape_at(boxes, 0) : core::partial_shape_at(scores, 1);
  const core::dimension& batch =
      three ? core::partial_shape_at(shapes[2], 0) : core::partial_shape_at(scores, 0);
  // Traced with 1000 boxes, 80 classes, a batch of 2, a per-class limit of 100 and a per-item
  // limit of 200: min(100, 1000) = 100 per class, times 80 is 8000 per item, cut to 200, times 2
  // is 400, so the count becomes [0, 400].
  core::dimension selected = boxes_per_class;
  if (s.per_class_limit >= 0) {
    const std::int64_t upper = core::dimension_max_length(boxes_per_class);
    // A class cannot yield more boxes than it has: a limit of 100 over 50 boxes counts as 50. A
    // negative upper means that there is no bound, and it is passed on as -1.
    selected = core::dimension_from_length(upper < 0 ? -1 : std::min<std::int64_t>(s.per_class_limit, upper));
  }
  selected = core::dimension_multiply(selected, classes);
  // Has to stand between the two products: the limit covers one batch item over all its classes,
  // so applied after the batch product it would cut the whole batch to one item's share.
  if (s.per_item_limit >= 0 && s.per_item_limit < core::dimension_max_length(selected)) {
    selected = core::dimension_from_length(s.per_item_limit);
  }
  selected = core::dimension_multiply(selected, batch);
  // The lower end is 0 because the selection may keep nothing; the product so far is only the most
  // it can keep.
  selected = core::dimension_from_bounds(0, core::dimension_max_length(selected));
  core::partial_shape_at_mutable(out[0], 0) = selected;
  core::partial_shape_at_mutable(out[1], 0) = selected;
  // The third output has one entry per batch item. With three inputs dimension 0 of the boxes is
  // the class count, so the batch is taken from the counts instead.
  core::partial_shape_at_mutable(out[2], 0) = three ? batch : core::partial_shape_at(boxes, 0);
  return out;
}

void multi_class_box_selection_validate(multi_class_box_selection_base& node) {
  // Runs before the settings checks because it establishes that there are 2 or 3 inputs, which
  // those checks rely on. Limits below -1 do no harm in the shape rule, which applies a limit only
  // from 0 up, and are refused on the next line.
  const shapes_t shapes = multi_class_box_selection_shape_infer(node, graph::node_input_partial_shapes(node));
  multi_class_box_selection_check_attributes(node);
  const core::element_type index = node.settings().index_element_type;
  // The outputs are created before their types are set. Output 0 takes the element type of the
  // boxes, the other two the index type from the settings.
  node.set_output_count(3);
  node.set_output_type(0, node.input_element_type(0), shapes[0]);
  node.set_output_type(1, index, shapes[1]);
  node.set_output_type(2, index, shapes[2]);
}

multi_class_box_selection_op::multi_class_box_selection_op(const graph::output_port& boxes,
                                                           const graph::output_port& scores,
                                                           const multi_class_box_selection_settings& settings)
    : multi_class_box_selection_base({boxes, scores}, settings) {
  // The base stores the inputs and settings without validating, so this is left to the derived
  // constructor.
  run_validation();
}

void multi_class_box_selection_op::validate_node() { multi_class_box_selection_validate(*this); }

graph::node_ptr multi_class_box_selection_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The subscripts below need two entries, so the size is tested first.
  INFERIUM_NODE_CHECK(*this, inputs.size() >= 2, "Multi-class box selection is copied onto 2 inputs, not ",
                      inputs.size());
  return make_multi_class_box_selection_op(inputs[0], inputs[1], settings_);
}

multi_class_box_selection_v2_op::multi_class_box_selection_v2_op(
    const graph::output_port& boxes, const graph::output_port& scores,
    const multi_class_box_selection_settings& settings)
    : multi_class_box_selection_base({boxes, scores}, settings) {
  run_validation();
}

multi_class_box_selection_v2_op::multi_class_box_selection_v2_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& counts,
    const multi_class_box_selection_settings& settings)
    : multi_class_box_selection_base({boxes, scores, counts}, settings) {
  run_validation();
}

void multi_class_box_selection_v2_op::validate_node() { multi_class_box_selection_validate(*this); }

graph::node_ptr multi_class_box_selection_v2_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The length of the new list picks the constructor. Either way the copy is validated on its new
  // inputs with this node's settings.
  if (inputs.size() == 2)
    return std::make_shared<multi_class_box_selection_v2_op>(inputs[0], inputs[1], settings_);
  INFERIUM_NODE_CHECK(*this, inputs.size() == 3,
                      "Multi-class box selection is copied onto 2 or 3 inputs, not ", inputs.size());
  return std::make_shared<multi_class_box_selection_v2_op>(inputs[0], inputs[1], inputs[2], settings_);
}

std::shared_ptr<multi_class_box_selection_op> make_multi_class_box_selection_op(
    const graph::output_port& boxes, const graph::output_port& scores,
    const multi_class_box_selection_settings& settings) {
  return std::make_shared<multi_class_box_selection_op>(boxes, scores, settings);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(multi_class_box_selection_op, inferium::ops::multi_class_box_selection_op)
INFERIUM_OP_DEFAULT_FACTORY(multi_class_box_selection_v2_op, inferium::ops::multi_class_box_selection_v2_op)
