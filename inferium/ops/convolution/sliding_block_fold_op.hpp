#pragma once
// Folds a column matrix of sliding blocks back into an image: input 0 holds per block position the
// C * k0 * k1 values of one block ([C * K, L], or [N, C * K, L] with a batch axis), input 1 the
// output spatial size and input 2 the block size (two values each). Shape rule only.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sliding_block_fold_op)

class INFERIUM_API sliding_block_fold_op final : public op_base {
 public:
  sliding_block_fold_op() = default;
  sliding_block_fold_op(const graph::output_port& columns, const graph::output_port& output_size,
                        const graph::output_port& block_size, std::vector<std::int64_t> strides,
                        std::vector<std::int64_t> dilations, std::vector<std::int64_t> pads_begin,
                        std::vector<std::int64_t> pads_end);
  INFERIUM_OP_TABLE_RECORD(sliding_block_fold_op)
  const std::vector<std::int64_t>& strides() const { return strides_; }
  const std::vector<std::int64_t>& dilations() const { return dilations_; }
  const std::vector<std::int64_t>& pads_begin() const { return pads_begin_; }
  const std::vector<std::int64_t>& pads_end() const { return pads_end_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  std::vector<std::int64_t> strides_;
  std::vector<std::int64_t> dilations_;
  std::vector<std::int64_t> pads_begin_;
  std::vector<std::int64_t> pads_end_;
};

INFERIUM_API std::vector<core::partial_shape> sliding_block_fold_output_shapes(
    const sliding_block_fold_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<sliding_block_fold_op> make_sliding_block_fold_op(
    const graph::output_port& columns, const graph::output_port& output_size,
    const graph::output_port& block_size, std::vector<std::int64_t> strides,
    std::vector<std::int64_t> dilations, std::vector<std::int64_t> pads_begin,
    std::vector<std::int64_t> pads_end);

}  // namespace inferium::ops
