/*
 * Describes a pooling node that keeps its grid size as a list and its method as text, unlike the
 * integer and enum fields of its bilinear-only relatives. Settings arrive through the constructor,
 * the setters or attribute visiting, and only validation, through the shape rule, checks them and
 * refreshes the output.
 */
#pragma once
// Region pooling over boxes of 5 values into a fixed [pooled height, pooled width] grid per box and
// channel, by maximum or by bilinear sampling. No host evaluation: a back-end computes the values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sized_region_pooling_op)

inline constexpr const char* sized_region_pooling_max_mode = "max";
// These two texts are the complete set of modes that validation accepts.
inline constexpr const char* sized_region_pooling_bilinear_mode = "bilinear";

class INFERIUM_API sized_region_pooling_op final : public op_base {
 public:
  // Leaves a node that would fail validation as it stands: the size and the scale are 0.
  sized_region_pooling_op() = default;
  sized_region_pooling_op(const graph::output_port& feature, const graph::output_port& boxes,
                          std::vector<std::uint64_t> pooled_size, float coordinate_scale, std::string mode);
  INFERIUM_OP_TABLE_RECORD(sized_region_pooling_op)

  const std::vector<std::uint64_t>& pooled_size() const { return pooled_size_; }
  float coordinate_scale() const { return coordinate_scale_; }
  const std::string& mode() const { return mode_; }
  // Only stores the list; its length and range are checked, and the output shape follows, when
  // validate_node next runs.
  void set_pooled_size(std::vector<std::uint64_t> v) { pooled_size_ = std::move(v); }
  void set_coordinate_scale(float v) { coordinate_scale_ = v; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  // Two entries must exist from the start, since the entry-by-entry attributes are skipped for a
  // shorter list.
  std::vector<std::uint64_t> pooled_size_{0, 0};
  float coordinate_scale_ = 0.0f;
  std::string mode_ = sized_region_pooling_max_mode;
};

INFERIUM_API core::partial_shape sized_region_pooling_shape_infer(
    const sized_region_pooling_op& node, const std::vector<core::partial_shape>& input_shapes);

// Equivalent to calling the constructor through std::make_shared, so the result has been
// validated.
INFERIUM_API std::shared_ptr<sized_region_pooling_op> make_sized_region_pooling_op(
    const graph::output_port& feature, const graph::output_port& boxes,
    std::vector<std::uint64_t> pooled_size, float coordinate_scale, std::string mode);

}  // namespace inferium::ops
