#pragma once
// Greedy non-maximum suppression of scored boxes on the host.
//
// For every batch and every class, the candidates are the boxes whose score is above the score
// threshold. The highest-scoring candidate (the lower box index on a tie) is kept; then:
// - hard suppression drops every remaining candidate whose overlap ratio (intersection over union)
//   with the kept box is above the overlap threshold;
// - soft suppression (sigma > 0) instead multiplies each remaining candidate's score by
//   exp(-0.5 * ratio^2 / sigma) and drops the candidates whose score is then at or below the score
//   threshold.
// This repeats until no candidate is left or the class has its largest number of kept boxes.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::ops {

// How the values of one box are laid out.
// - corner: y1, x1, y2, x2 (two opposite corners, in either order);
// - center: x centre, y centre, width, height;
// - rotated: x centre, y centre, width, height, angle in radians. With `clockwise`, a positive angle
//   turns the x axis towards the y axis (clockwise in image coordinates, where y points down);
//   otherwise the other way.
enum class suppression_box_layout : std::int32_t { corner = 0, center = 1, rotated = 2 };

inline constexpr std::int64_t suppression_values_per_box(suppression_box_layout layout) {
  return layout == suppression_box_layout::rotated ? 5 : 4;
}

// An axis-aligned box (corner or center layout) as its two ends on each axis, in the doubles that
// the overlap ratio is computed from: the kernels that test many boxes against one convert each box
// once, exactly as the ratio below does.
struct suppression_axis_box {
  double x_min, y_min, x_max, y_max;
};
INFERIUM_API suppression_axis_box to_suppression_axis_box(const float* values, suppression_box_layout layout);

// Intersection over union of two boxes of the layout (each `suppression_values_per_box` values).
// A box of zero area (or a non-finite result) gives 0.
INFERIUM_API double suppression_overlap_ratio(const float* a, const float* b, suppression_box_layout layout,
                                              bool clockwise = true);

struct INFERIUM_API box_suppression_settings {
  suppression_box_layout layout = suppression_box_layout::corner;
  bool clockwise = true;
  // Largest number of kept boxes per batch and class; 0 or negative keeps none.
  std::int64_t max_per_class = 0;
  float overlap_threshold = 0.0f;
  float score_threshold = 0.0f;
  // Soft suppression when above 0 (NaN and values at or below 0: hard suppression).
  float sigma = 0.0f;
  // Order of the result: every selection by descending score across batches and classes (ties
  // keep the grouped order), or grouped by batch, then class, each group in selection order.
  bool sort_descending = false;
};

struct INFERIUM_API box_suppression_selection {
  std::int64_t batch = 0;
  std::int64_t class_index = 0;
  std::int64_t box = 0;
  // The score the box had when it was kept (the decayed score under soft suppression).
  float score = 0.0f;
};

struct INFERIUM_API box_suppression_extents {
  std::int64_t batches = 0;
  std::int64_t classes = 0;
  std::int64_t boxes = 0;
};

// boxes: [batches, boxes, values per box]; scores: [batches, classes, boxes], both row-major.
// Negative extents, or null buffers with a non-zero extent, are check failures.
INFERIUM_API std::vector<box_suppression_selection> box_suppression_select(
    const float* boxes, const float* scores, const box_suppression_extents& extents,
    const box_suppression_settings& settings);

// A routine that makes the selection of box_suppression_select: the host evaluation takes one, so
// that a kernel with a faster selection of the same rows shares its checks and its outputs.
using box_suppression_selector = std::vector<box_suppression_selection> (*)(
    const float* boxes, const float* scores, const box_suppression_extents& extents,
    const box_suppression_settings& settings);

}  // namespace inferium::ops
