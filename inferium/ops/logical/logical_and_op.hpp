#pragma once
// Element-wise logical and of two boolean inputs with broadcasting: any non-zero byte counts as true, the
// output holds 0 or 1. Only boolean inputs evaluate.

#include <memory>

#include "inferium/ops/op_bases.hpp"
#include "inferium/ops/op_type_records.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

namespace inferium::ops {

class logical_and_op final : public logical_binary_op_base {
 public:
  // The operation-set form: default specification, no inputs, not validated.
  logical_and_op() = default;
  // Connects the two inputs, stores the broadcast rule and validates.
  logical_and_op(const graph::output_port& first, const graph::output_port& second,
                 const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(logical_and_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

std::shared_ptr<logical_and_op> make_logical_and_op(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec);

// 1 when both bytes are non-zero, else 0 (only the low byte of each argument is read).
std::uint8_t logical_and_function(std::uint32_t a, std::uint32_t b);

// The byte evaluation shared by the logical operations: a flat loop for kind none, the one-byte
// right-aligned boolean kernel with `f`, the one-byte axis-aligned kernel with `wide` (the same
// function with a 32-bit result). An empty output is left alone.
void evaluate_logical_bytes(const core::broadcast_spec& spec, const graph::tensor_list& inputs,
                            const core::tensor_handle& output, u32_predicate f, u32_binary_function wide);

}  // namespace inferium::ops
