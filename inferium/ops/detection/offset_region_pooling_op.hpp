#pragma once
// Position-sensitive region pooling with learned offsets: a rank-4 feature map, a list of regions
// (one row each) and optional rank-4 offsets give [regions, output channels, group size, group
// size]. Only the two sizes are checked; the other fields are carried for a back-end.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(offset_region_pooling_op)

struct INFERIUM_API offset_region_pooling_attributes {
  std::int64_t output_channels = 0;
  float scale = 0.0f;
  std::int64_t group_size = 1;
  std::string mode = "bilinear_deformable";
  std::int64_t first_count = 1;   // bins along x
  std::int64_t second_count = 1;  // bins along y
  float offset_factor = 1.0f;
  std::int64_t third_count = 1;  // samples per bin
};

class INFERIUM_API offset_region_pooling_op final : public op_base {
 public:
  offset_region_pooling_op() = default;
  offset_region_pooling_op(const graph::output_port& feature, const graph::output_port& regions,
                           const graph::output_port& offsets,
                           const offset_region_pooling_attributes& attributes);
  offset_region_pooling_op(const graph::output_port& feature, const graph::output_port& regions,
                           const offset_region_pooling_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(offset_region_pooling_op)
  const offset_region_pooling_attributes& attributes() const { return attributes_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  offset_region_pooling_attributes attributes_;
};

INFERIUM_API core::partial_shape offset_region_pooling_output_shapes(
    const offset_region_pooling_op& node, const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
