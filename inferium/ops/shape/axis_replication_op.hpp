#pragma once
// Repeats a data tensor along each of its axes: input 1 lists per axis how many copies are laid
// side by side, and each output length is the data length times that count. A longer list adds
// leading axes of length 1 to the data; a shorter one repeats the leading data axes once.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(axis_replication_op)

class INFERIUM_API axis_replication_op final : public op_base {
 public:
  axis_replication_op() = default;
  axis_replication_op(const graph::output_port& data, const graph::output_port& repeats);

  INFERIUM_OP_TABLE_RECORD(axis_replication_op)
  // Repeat counts must not be of a floating type; the output has the data's element type.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Any whole-byte element type (packed types and text are not evaluated: false). An output whose
  // byte size does not fit 64 bits is a check failure before anything is allocated.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
};

// The output shape (one) from the data and repeats shapes, with the counts read through the
// accessor (then a constant producer, then value bounds), negative counts taken as 0. Failures are
// check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> replication_shape_infer(
    const axis_replication_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<axis_replication_op> make_axis_replication_op(const graph::output_port& data,
                                                                           const graph::output_port& repeats);

}  // namespace inferium::ops
