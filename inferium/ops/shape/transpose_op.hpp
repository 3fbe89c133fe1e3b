#pragma once
// Permutes the axes of the data (input 0): output axis k is input axis order[k], the order being
// input 1, a one-dimensional integer list. An empty order reverses the axes. A valid order has no
// repeated value and every value in [0, rank); negative values are not wrapped.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(transpose_op)

class INFERIUM_API transpose_op final : public op_base {
 public:
  transpose_op() = default;
  transpose_op(const graph::output_port& data, const graph::output_port& order);

  INFERIUM_OP_TABLE_RECORD(transpose_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
};

INFERIUM_API std::shared_ptr<transpose_op> make_transpose_op(const graph::output_port& data,
                                                             const graph::output_port& order);

INFERIUM_API std::vector<core::partial_shape> transpose_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);
// The permuted shape; an empty `order` is filled with the reversed axes. An invalid order is a
// check failure naming the node, the order and the data shape.
INFERIUM_API core::partial_shape permute_partial_shape(const graph::node_base& node,
                                                       const core::partial_shape& data,
                                                       std::vector<std::int64_t>& order);
INFERIUM_API core::static_shape permute_static_shape(const graph::node_base& node,
                                                     const core::static_shape& data,
                                                     std::vector<std::int64_t>& order);

// Transposes packed 4-bit data (two elements per byte, the even element in the low nibble) one
// element at a time, for any rank.
INFERIUM_API void transpose_nibbles(const void* source, void* destination,
                                    const core::static_shape& input_shape,
                                    const std::vector<std::int64_t>& order,
                                    const core::static_shape& output_shape);

}  // namespace inferium::ops
