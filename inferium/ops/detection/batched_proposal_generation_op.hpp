#pragma once
// Region proposals of two-stage detection networks over a batch of images (the single-image form
// is proposal_generation_op in detection_postprocessing_ops.hpp: other inputs, two outputs).
//
// Inputs: 0 image information [N, 3] or [N, 4], 1 anchors [H, W, A, 4], 2 box deltas
// [N, 4 A, H, W], 3 objectness scores [N, A, H, W]. Outputs: 0 boxes [R, 4] and 1 scores [R],
// both of input 0's element type, and 2 the number of boxes kept per image [N] of the count
// element type, where R is at most N x the per-image limit. Shape inference only: the proposals
// are computed by a device.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(batched_proposal_generation_op)

struct INFERIUM_API proposal_generation_settings {
  float float_a = 0.0f;              // smallest box size kept
  float float_b = 0.0f;              // overlap threshold of the suppression
  std::int64_t first_limit = 0;      // boxes kept before the suppression; at least 1
  std::int64_t per_image_limit = 0;  // boxes kept per image after it; at least 1
  bool flag_a = true;                // boxes in normalised coordinates
  float float_c = 1.0f;              // threshold decay factor; must be 1
  bool operator==(const proposal_generation_settings&) const = default;
};

class INFERIUM_API batched_proposal_generation_op final : public op_base {
 public:
  batched_proposal_generation_op() = default;
  batched_proposal_generation_op(const graph::output_port& info, const graph::output_port& anchors,
                                 const graph::output_port& deltas, const graph::output_port& scores,
                                 const proposal_generation_settings& settings,
                                 core::element_type count_element_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(batched_proposal_generation_op)

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const proposal_generation_settings& settings() const { return settings_; }
  core::element_type count_element_type() const { return count_element_type_; }

 private:
  proposal_generation_settings settings_;
  core::element_type count_element_type_ = core::element_type_i64;
};

// ([R, 4], [R], [N]) over the four input shapes. A batch count that the inputs do not agree on is
// a check failure listing the input shapes.
INFERIUM_API std::vector<core::partial_shape> batched_proposal_generation_shape_infer(
    const batched_proposal_generation_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<batched_proposal_generation_op> make_batched_proposal_generation_op(
    const graph::output_port& info, const graph::output_port& anchors, const graph::output_port& deltas,
    const graph::output_port& scores, const proposal_generation_settings& settings,
    core::element_type count_element_type = core::element_type_i64);

}  // namespace inferium::ops
