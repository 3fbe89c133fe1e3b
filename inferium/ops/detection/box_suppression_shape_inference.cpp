#include "inferium/ops/detection/box_suppression_shape_inference.hpp"

#include <algorithm>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

namespace {

std::string shapes_text(const shape_list& shapes) {
  std::string text = "input shapes (";
  for (std::size_t i = 0; i < shapes.size(); ++i)
    text += (i ? ", " : "") + core::partial_shape_to_text(shapes[i]);
  return text + ")";
}

core::dimension rank_of(const core::partial_shape& s) { return core::partial_shape_rank(s); }
core::dimension dim(const core::partial_shape& s, std::int64_t i) { return core::partial_shape_at(s, i); }
bool rank_static(const core::partial_shape& s) { return core::partial_shape_rank_is_static(s); }

// The first constant value of input 2, clamped at 0 (a negative count selects nothing).
bool constant_count(const graph::node_base& node, const tensor_accessor& accessor, std::int64_t& count) {
  if (node.input_count() < 3) return false;
  const optional_value_list<std::int64_t> v = input_constant_values(node, 2, accessor);
  if (!v.found || v.values.empty()) return false;
  count = std::max<std::int64_t>(v.values[0], 0);
  return true;
}

core::partial_shape template_shape(const core::dimension& first) {
  return core::partial_shape_from_dimensions({first, core::dimension_from_length(3)});
}

}  // namespace

void check_boxes_rank_three(const graph::node_base& node, const shape_list& shapes) {
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(rank_of(shapes[0]), core::dimension_from_length(3)),
                      "The boxes must be 3-D; ", shapes_text(shapes));
}

void check_scores_rank_three(const graph::node_base& node, const shape_list& shapes) {
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(rank_of(shapes[1]), core::dimension_from_length(3)),
                      "The scores must be 3-D; ", shapes_text(shapes));
}

void check_batch_counts_match(const graph::node_base& node, const shape_list& shapes) {
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(shapes[0], 0), dim(shapes[1], 0)),
                      "The boxes and the scores must have the same batch count; ", shapes_text(shapes));
}

void check_box_counts_match(const graph::node_base& node, const shape_list& shapes) {
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(shapes[0], 1), dim(shapes[1], 2)),
                      "The boxes and the scores must have the same box count; ", shapes_text(shapes));
}

void check_box_value_count(const graph::node_base& node, const shape_list& shapes,
                           std::int64_t values_per_box) {
  const core::dimension d = dim(shapes[0], 2);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(d, core::dimension_from_length(values_per_box)),
                      "Each box must hold ", values_per_box, " values, not ", d, "; ", shapes_text(shapes));
}

bool is_scalar_or_single_element_shape(const core::partial_shape& shape) {
  return core::partial_shape_compatible(shape, core::partial_shape_from_lengths({})) ||
         core::partial_shape_compatible(shape, core::partial_shape_from_lengths({1}));
}

void box_suppression_input_checks(const graph::node_base& node, const shape_list& shapes,
                                  std::int64_t values_per_box) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2 && shapes.size() <= 5,
                      "Box suppression takes 2 to 5 inputs, not ", shapes.size());
  check_boxes_rank_three(node, shapes);
  check_scores_rank_three(node, shapes);
  for (std::size_t i = 2; i < shapes.size(); ++i) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(shapes[i], core::partial_shape_from_lengths({})),
                        "Input ", i, " of box suppression must be a scalar; ", shapes_text(shapes));
  }
  if (rank_static(shapes[0])) {
    if (rank_static(shapes[1])) {
      check_batch_counts_match(node, shapes);
      check_box_counts_match(node, shapes);
    }
    check_box_value_count(node, shapes, values_per_box);
  }
}

core::partial_shape box_suppression_single_output_shape(const graph::node_base& node,
                                                        const shape_list& shapes,
                                                        const tensor_accessor& accessor) {
  // Evaluation selects at most min(boxes, count) boxes for every batch item and class, and pads
  // its output to that many rows: batches x classes x min(boxes, count).
  if (!rank_static(shapes[0]) || !rank_static(shapes[1])) return template_shape({});
  std::int64_t count = 0;
  const core::dimension boxes = dim(shapes[0], 1);
  if (!core::dimension_is_static(boxes) || !constant_count(node, accessor, count)) return template_shape({});
  const core::dimension batches =
      core::dimension_is_static(dim(shapes[1], 0)) ? dim(shapes[1], 0) : dim(shapes[0], 0);
  core::dimension first = core::dimension_from_length(std::min(count, core::dimension_length(boxes)));
  first = core::dimension_multiply(first, batches);
  first = core::dimension_multiply(first, dim(shapes[1], 1));
  return template_shape(first);
}

core::partial_shape batched_box_suppression_output_shape(const graph::node_base& node,
                                                         const shape_list& shapes,
                                                         const tensor_accessor& accessor,
                                                         std::int64_t values_per_box) {
  box_suppression_input_checks(node, shapes, values_per_box);
  core::dimension first;
  std::int64_t count = 0;
  if (rank_static(shapes[0]) && rank_static(shapes[1]) && core::dimension_is_static(dim(shapes[0], 1)) &&
      constant_count(node, accessor, count)) {
    first = core::dimension_from_length(std::min(count, core::dimension_length(dim(shapes[0], 1))));
    dimension_multiply_assign(first,
                              core::dimension_from_length(core::dimension_max_length(dim(shapes[1], 0))));
    dimension_multiply_assign(first,
                              core::dimension_from_length(core::dimension_max_length(dim(shapes[1], 1))));
  }
  return template_shape(first);
}

shape_list scored_box_suppression_shape_infer(const graph::node_base& node, const shape_list& shapes,
                                              const tensor_accessor& accessor, bool exact_count,
                                              std::int64_t values_per_box) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2 && shapes.size() <= 6,
                      "Box suppression takes 2 to 6 inputs, not ", shapes.size());
  check_boxes_rank_three(node, shapes);
  check_scores_rank_three(node, shapes);
  for (std::size_t i = 2; i < shapes.size(); ++i) {
    INFERIUM_NODE_CHECK(node, is_scalar_or_single_element_shape(shapes[i]), "Input ", i,
                        " of box suppression must be a scalar or hold one element; ", shapes_text(shapes));
  }
  core::dimension first;
  if (rank_static(shapes[0]) && rank_static(shapes[1])) {
    check_batch_counts_match(node, shapes);
    check_box_counts_match(node, shapes);
    std::int64_t count = 0;
    if (constant_count(node, accessor, count)) {
      const std::int64_t boxes = core::dimension_max_length(dim(shapes[0], 1));  // -1 when unbounded
      const std::int64_t m = std::min(count, boxes);
      first = exact_count ? core::dimension_from_length(m) : core::dimension_from_bounds(0, m);
    }
    dimension_multiply_assign(first,
                              core::dimension_from_length(core::dimension_max_length(dim(shapes[1], 0))));
    dimension_multiply_assign(first,
                              core::dimension_from_length(core::dimension_max_length(dim(shapes[1], 1))));
  }
  if (rank_static(shapes[0])) check_box_value_count(node, shapes, values_per_box);
  const core::partial_shape out = template_shape(first);
  return {out, out, core::partial_shape_from_lengths({1})};
}

}  // namespace inferium::ops
