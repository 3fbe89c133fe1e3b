#pragma once
// Element-wise logical or of two boolean inputs with broadcasting: any non-zero byte counts as true, the
// output holds 0 or 1. Only boolean inputs evaluate.

#include <cstdint>
#include <memory>

#include "inferium/ops/op_bases.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

class logical_or_op final : public logical_binary_op_base {
 public:
  // The operation-set form: default specification, no inputs, not validated.
  logical_or_op() = default;
  // Connects the two inputs, stores the broadcast rule and validates.
  logical_or_op(const graph::output_port& first, const graph::output_port& second,
                const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(logical_or_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

std::shared_ptr<logical_or_op> make_logical_or_op(const graph::output_port& first,
                                                  const graph::output_port& second,
                                                  const core::broadcast_spec& spec = default_broadcast_spec);

// 1 when either byte is non-zero, else 0 (only the low byte of each argument is read).
std::uint8_t logical_or_function(std::uint32_t a, std::uint32_t b);

}  // namespace inferium::ops
