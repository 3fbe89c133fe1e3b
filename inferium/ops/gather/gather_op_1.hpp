#pragma once
// The first gather version: batch count 0, index and axis element types unchecked.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(gather_op_1)

class INFERIUM_API gather_op_1 final : public gather_op_base {
 public:
  gather_op_1() = default;
  gather_op_1(const graph::output_port& data, const graph::output_port& indices,
              const graph::output_port& axis);
  INFERIUM_OP_TABLE_RECORD(gather_op_1)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<gather_op_1> make_gather_op_1(const graph::output_port& data,
                                                           const graph::output_port& indices,
                                                           const graph::output_port& axis);

}  // namespace inferium::ops
