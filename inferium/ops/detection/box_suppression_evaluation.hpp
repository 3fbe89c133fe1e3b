#pragma once
// Host evaluation shared by the box-suppression classes. The input tensors go through the class's
// own shape rule first (ranks, matching batch and box counts, values per box, scalar count and
// thresholds), so a malformed tensor is a check failure naming the node before any value is read.
//
// Absent optional inputs take the values a copy of the node gives them: count 0 (nothing is
// selected), thresholds 0 and, for the scored forms, the soft-suppression parameter 0 (hard
// suppression).
//
// Output rows:
// - single-output and batched forms: the row count of their shape rule for the given tensors,
//   the unused rows filled with -1. The single-output rule's count, min(boxes, count x classes),
//   does not grow with the batches nor with the per-class limit, so it can be smaller than the
//   number of selections; the output then grows to hold every selection rather than dropping any;
// - scored and rotated forms: exactly the selections, with a score row [batch, class, score] for
//   each and the count of selections as third output.

#include <optional>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/box_suppression_kernel.hpp"

namespace inferium::ops {

enum class box_suppression_output_form : std::int32_t {
  single_output = 0,  // one output, rows from the single-output rule
  batched = 1,        // one output, rows from the batched rule
  scored = 2,         // three outputs, exactly the selections
};

struct INFERIUM_API box_suppression_evaluation {
  box_suppression_output_form form = box_suppression_output_form::single_output;
  suppression_box_layout layout = suppression_box_layout::corner;
  bool sort_descending = true;
  bool clockwise = true;
};

// Boxes, scores and thresholds of bf16, f16, f32 or f64; the count of any integer or real type.
INFERIUM_API bool box_suppression_has_evaluate(const graph::node_base& node);

// One tensor per input and per output of the node (check failures otherwise). False, with the
// outputs untouched, when an input's element type is not evaluated or an output tensor's type is
// not i32/i64 (indices, count) or f32 (scores). `select` makes the selection (it must give the rows
// of box_suppression_select).
INFERIUM_API bool evaluate_box_suppression(const graph::node_base& node,
                                           const box_suppression_evaluation& how, graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs,
                                           box_suppression_selector select = box_suppression_select);

// How a node of one of the box-suppression classes evaluates (box_suppression_ops.hpp), as its
// own host evaluation does; nullopt for a node of another class. An encoding outside the class's
// two is a check failure naming the node.
INFERIUM_API std::optional<box_suppression_evaluation> box_suppression_evaluation_of(
    const graph::node_base& node);

}  // namespace inferium::ops
