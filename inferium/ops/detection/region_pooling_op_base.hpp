#pragma once
// The common base of the region-pooling operations that sample bins bilinearly: inputs feature map
// [N, C, H, W], boxes [R, K] and one batch index per box; output [R, C, pooled height, pooled
// width] of the feature map's type. It holds the grid size, the samples per bin and the coordinate
// scale; each class says how many values a box row holds.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/region_pooling_kernel.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(region_pooling_op_base)

class INFERIUM_API region_pooling_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return region_pooling_op_base_type_info(); }

  std::int32_t pooled_height() const { return pooled_height_; }
  std::int32_t pooled_width() const { return pooled_width_; }
  std::int32_t bin_sample_count() const { return bin_sample_count_; }
  float coordinate_scale() const { return coordinate_scale_; }

  // Values per box row that dimension 1 of the boxes must be compatible with.
  virtual std::int32_t box_value_count() const = 0;
  void validate_node() override;

 protected:
  region_pooling_op_base() = default;
  // Connects the three inputs and stores the fields; the derived constructor validates.
  region_pooling_op_base(const graph::output_port& feature, const graph::output_port& boxes,
                         const graph::output_port& batch_indices, std::int32_t pooled_height,
                         std::int32_t pooled_width, std::int32_t bin_sample_count, float coordinate_scale);
  // The four shared attributes, in their serialised order.
  void visit_base_attributes(core::attribute_visitor& visitor);
  region_pooling_settings settings(std::int32_t pooling_mode, std::int32_t alignment_mode) const;

  std::int32_t pooled_height_ = 0;
  std::int32_t pooled_width_ = 0;
  std::int32_t bin_sample_count_ = 0;
  float coordinate_scale_ = 0.0f;
};

// [R, C, pooled height, pooled width] from the three input shapes; failures name the node.
INFERIUM_API std::vector<core::partial_shape> region_pooling_shape_infer(
    const region_pooling_op_base& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
