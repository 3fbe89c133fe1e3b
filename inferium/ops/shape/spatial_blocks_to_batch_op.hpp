#pragma once
// Pads a tensor on every axis and moves blocks of its spatial axes into the batch axis: with block
// sizes B_k each padded spatial length P_k becomes P_k / B_k and the batch grows by the product of
// the blocks. Inputs: data (rank 2 or more), blocks, pads at the beginning, pads at the end (each
// a one-dimensional integer list with one value per data axis).

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(spatial_blocks_to_batch_op)

class INFERIUM_API spatial_blocks_to_batch_op final : public op_base {
 public:
  spatial_blocks_to_batch_op() = default;
  spatial_blocks_to_batch_op(const graph::output_port& data, const graph::output_port& block,
                             const graph::output_port& pads_begin, const graph::output_port& pads_end);

  INFERIUM_OP_TABLE_RECORD(spatial_blocks_to_batch_op)
  // Blocks and pads must be of integral types; the output has the data's element type.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Data of static rank 4 or 5.
  bool has_evaluate() const override;
  // Pads with zeros. A block other than 1 or pads on the batch axis are a check failure; data of a
  // rank outside 3 to 5, or whose elements are not whole bytes, is not evaluated (false).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// The output shape (one) from the four input shapes with values read through the accessor (then
// constant producers, then bounds); unknown values make the affected dimensions dynamic. Known
// lists must hold one value per data axis, blocks of the spatial axes must be at least 1, pads not
// negative and every padded static length must hold a multiple of its block: check failures
// naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_spatial_blocks_to_batch_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<spatial_blocks_to_batch_op> make_spatial_blocks_to_batch_op(
    const graph::output_port& data, const graph::output_port& block, const graph::output_port& pads_begin,
    const graph::output_port& pads_end);

}  // namespace inferium::ops
