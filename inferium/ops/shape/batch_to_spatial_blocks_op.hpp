#pragma once
// Moves blocks of the batch axis into the other axes: along every axis k >= 1 the length grows by
// the block size b_k and the batch shrinks by the product of the block sizes; then crops are cut
// from the start and the end of every axis. Inputs: data (rank >= 2), block sizes, start crops and
// end crops (1-D integer lists of one value per data axis). Evaluates for any element type.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(batch_to_spatial_blocks_op)

class INFERIUM_API batch_to_spatial_blocks_op final : public op_base {
 public:
  batch_to_spatial_blocks_op() = default;
  batch_to_spatial_blocks_op(const graph::output_port& data, const graph::output_port& block_sizes,
                             const graph::output_port& crops_begin, const graph::output_port& crops_end);
  INFERIUM_OP_TABLE_RECORD(batch_to_spatial_blocks_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_API std::vector<core::partial_shape> batch_to_spatial_blocks_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// Writes the output of the static data shape and the three value lists (each one value per data
// axis, block 0 equal to 1 and crops of axis 0 equal to 0, as the shape rule ensures); false when
// the lists are shorter than the rank.
INFERIUM_API bool batch_to_spatial_blocks_kernel(graph::tensor_list& outputs,
                                                 const graph::tensor_list& inputs);

}  // namespace inferium::ops
