#pragma once
// A four-input operation over two rank-3 tensors of one shape, a vector with one entry per
// position of their axis 1, and a scalar, all of one numeric element type; its output has the
// shape and type of the first tensor. Shape inference only.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(rank3_pair_lengths_op)

class INFERIUM_API rank3_pair_lengths_op final : public op_base {
 public:
  rank3_pair_lengths_op() = default;
  rank3_pair_lengths_op(const graph::output_port& first, const graph::output_port& second,
                        const graph::output_port& lengths, const graph::output_port& scalar);

  INFERIUM_OP_TABLE_RECORD(rank3_pair_lengths_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// One output shape from the four input shapes; every failure is a check failure naming the node.
INFERIUM_API std::vector<core::partial_shape> rank3_pair_lengths_infer_shape(
    const rank3_pair_lengths_op& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
