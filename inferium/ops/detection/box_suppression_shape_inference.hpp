#pragma once
// Shape rules shared by the box-suppression and box-selection operations. Inputs: 0 boxes
// [batches, boxes, values per box], 1 scores [batches, classes, boxes], then the optional scalars
// 2 (largest number of selected boxes per class), 3, 4 and 5. Outputs count selected triplets
// (batch, class, box): {selected, 3}.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

using shape_list = std::vector<core::partial_shape>;

// Each check raises a check failure naming the node and listing the input shapes.
INFERIUM_API void check_boxes_rank_three(const graph::node_base& node, const shape_list& shapes);
INFERIUM_API void check_scores_rank_three(const graph::node_base& node, const shape_list& shapes);
INFERIUM_API void check_batch_counts_match(const graph::node_base& node, const shape_list& shapes);
INFERIUM_API void check_box_counts_match(const graph::node_base& node, const shape_list& shapes);
// Dimension 2 of the boxes must be compatible with `values_per_box` (5 for rotated boxes, 4
// otherwise; the caller passes its class's count).
INFERIUM_API void check_box_value_count(const graph::node_base& node, const shape_list& shapes,
                                        std::int64_t values_per_box = 4);

// Compatible with the scalar shape or with {1}.
INFERIUM_API bool is_scalar_or_single_element_shape(const core::partial_shape& shape);

// The checks of the single-output classes: 2 to 5 shapes, ranks, scalar inputs 2 to 4 (a static
// {1} fails), and the dimension matches when the ranks allow.
INFERIUM_API void box_suppression_input_checks(const graph::node_base& node, const shape_list& shapes,
                                               std::int64_t values_per_box = 4);

// No checks (run box_suppression_input_checks first): batches x classes x min(boxes, count) rows,
// the rows that evaluation writes. A negative constant count selects nothing.
INFERIUM_API core::partial_shape box_suppression_single_output_shape(const graph::node_base& node,
                                                                     const shape_list& shapes,
                                                                     const tensor_accessor& accessor);

// Runs box_suppression_input_checks, then min(count, boxes) x batches x classes.
INFERIUM_API core::partial_shape batched_box_suppression_output_shape(const graph::node_base& node,
                                                                      const shape_list& shapes,
                                                                      const tensor_accessor& accessor,
                                                                      std::int64_t values_per_box = 4);

// 2 to 6 shapes; [triplets, scores, {1}] with the selected count exact or as [0, m].
INFERIUM_API shape_list scored_box_suppression_shape_infer(const graph::node_base& node,
                                                           const shape_list& shapes,
                                                           const tensor_accessor& accessor, bool exact_count,
                                                           std::int64_t values_per_box = 4);

}  // namespace inferium::ops
