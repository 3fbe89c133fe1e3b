#pragma once
// The two multi-class box selection operations. Two-input form: boxes [N, M, 4] and scores
// [N, C, M]. Three-input form (second class only): boxes [C, M, 4], scores [C, M] and one box count
// per batch item [N]. Outputs: selected entries [S, 6] of the boxes' element type, their indices
// [S, 1] and per-item counts [N], both of the settings' index element type.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/detection/multi_class_box_selection_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(multi_class_box_selection_op)
INFERIUM_OP_DECLARE(multi_class_box_selection_v2_op)

class INFERIUM_API multi_class_box_selection_op final : public multi_class_box_selection_base {
 public:
  multi_class_box_selection_op() = default;
  multi_class_box_selection_op(const graph::output_port& boxes, const graph::output_port& scores,
                               const multi_class_box_selection_settings& settings);
  INFERIUM_OP_TABLE_RECORD(multi_class_box_selection_op)

  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API multi_class_box_selection_v2_op final : public multi_class_box_selection_base {
 public:
  multi_class_box_selection_v2_op() = default;
  multi_class_box_selection_v2_op(const graph::output_port& boxes, const graph::output_port& scores,
                                  const multi_class_box_selection_settings& settings);
  multi_class_box_selection_v2_op(const graph::output_port& boxes, const graph::output_port& scores,
                                  const graph::output_port& counts,
                                  const multi_class_box_selection_settings& settings);
  INFERIUM_OP_TABLE_RECORD(multi_class_box_selection_v2_op)

  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// Each a check failure naming the node and listing the input shapes.
INFERIUM_API void check_scores_rank_two(const graph::node_base& node,
                                        const std::vector<core::partial_shape>& shapes);
INFERIUM_API void check_counts_rank_one(const graph::node_base& node,
                                        const std::vector<core::partial_shape>& shapes);
INFERIUM_API void check_box_counts_match_2d(const graph::node_base& node,
                                            const std::vector<core::partial_shape>& shapes);

// The three output shapes over 2 or 3 input shapes, the limits from the node's settings.
INFERIUM_API std::vector<core::partial_shape> multi_class_box_selection_shape_infer(
    const multi_class_box_selection_base& node, const std::vector<core::partial_shape>& shapes);
// The shape rule, the attribute checks, then the three outputs (both classes).
INFERIUM_API void multi_class_box_selection_validate(multi_class_box_selection_base& node);

INFERIUM_API std::shared_ptr<multi_class_box_selection_op> make_multi_class_box_selection_op(
    const graph::output_port& boxes, const graph::output_port& scores,
    const multi_class_box_selection_settings& settings);

}  // namespace inferium::ops
