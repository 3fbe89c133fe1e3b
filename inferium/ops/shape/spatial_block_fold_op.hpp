#pragma once
// Folding spatial blocks into channels: a [N, C, H, W] input becomes [N, C·b², H/b, W/b], b being
// the first value of `strides`. The class has no host evaluation.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(spatial_block_fold_op)

class INFERIUM_API spatial_block_fold_op final : public op_base {
 public:
  spatial_block_fold_op() = default;
  spatial_block_fold_op(const graph::output_port& data, const std::vector<std::int64_t>& strides);

  INFERIUM_OP_TABLE_RECORD(spatial_block_fold_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("stride", &spatial_block_fold_op::strides_));
  }
  // `strides` must hold at least one value, and its first value (the block edge) must be at
  // least 1; each is a check failure naming the node.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const std::vector<std::int64_t>& strides() const { return strides_; }
  // `strides` becomes exactly {v, v}; nothing is validated.
  void set_stride(std::int64_t v);

 private:
  std::vector<std::int64_t> strides_;
};

// The output shape (one) from the input shape; the node's first stride is the block edge, which
// the caller has checked to be at least 1.
INFERIUM_API std::vector<core::partial_shape> spatial_block_fold_shape_infer(
    const spatial_block_fold_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<spatial_block_fold_op> make_spatial_block_fold_op(
    const graph::output_port& data, const std::vector<std::int64_t>& strides);

}  // namespace inferium::ops
