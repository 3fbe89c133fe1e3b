#pragma once
// Position-sensitive region pooling: a feature map whose channels hold one group per output cell
// (or per bin) is pooled over boxes of 5 values into [boxes, output channels, size, size]. No host
// evaluation: a back-end computes the values.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(grouped_region_pooling_op)

// The two mode texts: one channel group per output cell, or per bin.
inline constexpr const char* grouped_region_pooling_per_cell_mode = "average";
inline constexpr const char* grouped_region_pooling_per_bin_mode = "bilinear";

class INFERIUM_API grouped_region_pooling_op final : public op_base {
 public:
  grouped_region_pooling_op() = default;
  grouped_region_pooling_op(const graph::output_port& feature, const graph::output_port& boxes,
                            std::uint64_t output_channels, std::uint64_t output_size, float coordinate_scale,
                            std::int32_t bins_1, std::int32_t bins_2, const std::string& mode);
  INFERIUM_OP_TABLE_RECORD(grouped_region_pooling_op)

  std::uint64_t output_channels() const { return output_channels_; }
  std::uint64_t output_size() const { return output_size_; }
  float coordinate_scale() const { return coordinate_scale_; }
  std::int32_t bins_1() const { return bins_1_; }
  std::int32_t bins_2() const { return bins_2_; }
  const std::string& mode() const { return mode_; }
  void set_output_size(std::uint64_t v) { output_size_ = v; }
  void set_coordinate_scale(float v) { coordinate_scale_ = v; }
  void set_bins_1(std::int32_t v) { bins_1_ = v; }
  void set_bins_2(std::int32_t v) { bins_2_ = v; }
  void set_mode(std::string v) { mode_ = std::move(v); }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  std::uint64_t output_channels_ = 0;
  std::uint64_t output_size_ = 0;
  float coordinate_scale_ = 0.0f;
  std::int32_t bins_1_ = 0;
  std::int32_t bins_2_ = 0;
  std::string mode_;
};

INFERIUM_API core::partial_shape grouped_region_pooling_shape_infer(
    const grouped_region_pooling_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<grouped_region_pooling_op> make_grouped_region_pooling_op(
    const graph::output_port& feature, const graph::output_port& boxes, std::uint64_t output_channels,
    std::uint64_t output_size, float coordinate_scale, std::int32_t bins_1, std::int32_t bins_2,
    const std::string& mode);

}  // namespace inferium::ops
