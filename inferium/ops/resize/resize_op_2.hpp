#pragma once
// The second resize version: data, then sizes or scales as the shape calculation says, then
// optional axes. No host evaluation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/resize/resize_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(resize_op_2)

class INFERIUM_API resize_op_2 final : public resize_op_base {
 public:
  resize_op_2() = default;
  resize_op_2(const graph::output_port& data, const graph::output_port& sizes_or_scales,
              const resize_attributes& attributes);
  resize_op_2(const graph::output_port& data, const graph::output_port& sizes_or_scales,
              const graph::output_port& axes, const resize_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(resize_op_2)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

}  // namespace inferium::ops
