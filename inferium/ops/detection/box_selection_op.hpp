#pragma once
// Box selection from per-class scores with score decay. Inputs: boxes [batches, boxes, 4] and
// scores [batches, classes, boxes]. Outputs: selected rows of six values of the boxes' element
// type [selected, 6], one index per row [selected, 1] and one count per batch item [batches],
// both of the index element type. The class validates, infers the output shapes from the two
// count limits, visits and copies its settings; the selection itself runs on a device, so there is
// no host evaluation.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(box_selection_op)

// Order of the selected rows: by class, by score, or as selected.
enum class box_selection_mode_a : std::int32_t { by_class = 0, by_score = 1, unordered = 2 };
// Decay of the scores of overlapping boxes: Gaussian or linear.
enum class box_selection_mode_b : std::int32_t { gaussian = 0, linear = 1 };

INFERIUM_API const core::enum_text_table& box_selection_mode_a_names();
INFERIUM_API const core::enum_text_table& box_selection_mode_b_names();

struct INFERIUM_API box_selection_settings {
  box_selection_mode_a box_mode_a = box_selection_mode_a::unordered;  // row order
  bool box_flag_a = false;                                            // order across the whole batch
  core::element_type index_element_type = core::element_type_i64;     // outputs 1 and 2: i32 or i64
  float box_value_a = 0.0f;                                           // score threshold
  std::int32_t per_class_limit = -1;  // -1: none; else the most rows kept for one class of one item
  std::int32_t per_item_limit = -1;   // -1: none; else the most rows kept for one batch item
  std::int32_t third_limit = -1;      // background class (-1: none); at least -1
  box_selection_mode_b box_mode_b = box_selection_mode_b::linear;  // decay function
  float box_value_b = 2.0f;                                        // Gaussian decay parameter
  float box_value_c = 0.0f;                                        // threshold after decay
  bool box_flag_b = true;                                          // boxes in normalised coordinates
  bool operator==(const box_selection_settings&) const = default;
};

class INFERIUM_API box_selection_op final : public op_base {
 public:
  box_selection_op() = default;
  box_selection_op(const graph::output_port& boxes, const graph::output_port& scores,
                   const box_selection_settings& settings);
  INFERIUM_OP_TABLE_RECORD(box_selection_op)

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const box_selection_settings& settings() const { return settings_; }

 private:
  box_selection_settings settings_;
};

// The three output shapes over the node's two input shapes; the limits come from the node's
// settings. Failures name the node (box checks also list the input shapes).
INFERIUM_API std::vector<core::partial_shape> box_selection_shape_infer(
    const box_selection_op& node, const std::vector<core::partial_shape>& shapes);
// Index type i32 or i64; boxes and scores both bf16, f16 or f32 and equal.
INFERIUM_API void box_selection_check_types(const box_selection_op& node);

INFERIUM_API std::shared_ptr<box_selection_op> make_box_selection_op(const graph::output_port& boxes,
                                                                     const graph::output_port& scores,
                                                                     const box_selection_settings& settings);

}  // namespace inferium::ops
