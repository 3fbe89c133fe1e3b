#pragma once
// Cuts the data (input 0) along one axis (input 1, an integer scalar or one-element list) into
// consecutive pieces whose lengths input 2 lists, one output per entry. An entry of -1 stands for
// the rest of the axis.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(split_by_lengths_op)

class INFERIUM_API split_by_lengths_op final : public op_base {
 public:
  split_by_lengths_op() = default;
  split_by_lengths_op(const graph::output_port& data, const graph::output_port& axis,
                      const graph::output_port& lengths);

  INFERIUM_OP_TABLE_RECORD(split_by_lengths_op)
  // One output per entry of a lengths input of static shape; none while that shape is dynamic.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Axis and lengths of integral types; data whose elements are not whole bytes (packed types,
  // text) is not evaluated (false).
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// The piece shapes from the data, axis and lengths shapes, with values read through the accessor
// (then constant producers, then bounds). A -1 entry takes what the other entries leave of a static
// axis; lengths that do not add up to a static axis, a length below -1, two -1 entries and a -1
// with nothing left for it are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_split_by_lengths_shapes(
    const split_by_lengths_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<split_by_lengths_op> make_split_by_lengths_op(const graph::output_port& data,
                                                                           const graph::output_port& axis,
                                                                           const graph::output_port& lengths);

}  // namespace inferium::ops
