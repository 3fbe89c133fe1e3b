#pragma once
// Runs one of two bodies chosen by a boolean condition (input 0): body 0 when it is true, body 1
// when it is false. Further inputs feed body parameters through the input descriptions of each
// body; every output is fed by one result of each body. With a constant condition only the chosen
// body is updated and validated; otherwise both are, and each output merges the two branches.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(conditional_op)

// Attribute names of the two bodies and of their description lists.
inline constexpr const char* conditional_then_body_name = "then_body";
inline constexpr const char* conditional_then_inputs_name = "then_inputs";
inline constexpr const char* conditional_then_outputs_name = "then_outputs";
inline constexpr const char* conditional_else_body_name = "else_body";
inline constexpr const char* conditional_else_inputs_name = "else_inputs";
inline constexpr const char* conditional_else_outputs_name = "else_outputs";

class INFERIUM_API conditional_op final : public multi_body_op_base {
 public:
  // Two empty bodies, no inputs; not validated.
  conditional_op() : multi_body_op_base(2) {}
  // Connects `condition` as input 0; not validated (the bodies are set afterwards).
  explicit conditional_op(const graph::output_port& condition);

  INFERIUM_OP_TABLE_RECORD(conditional_op)
  // A failure leaves the bodies as far as they were updated: the parameters of a body that was
  // already given the input shapes keep them.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // The then body with its input and output descriptions, then the same for the else body.
  bool visit_attributes(core::attribute_visitor& visitor) override;
};

// Shape of an output fed by two branches: dynamic rank when either rank is dynamic or the ranks
// differ and one exceeds 1; rank 0 against rank 1 gives one dynamic dimension; equal ranks keep
// equal static dimensions (with the then side's symbol), span two different static lengths and
// leave the rest fully dynamic.
INFERIUM_API core::partial_shape merge_branch_shapes(const core::partial_shape& then_shape,
                                                     const core::partial_shape& else_shape);

}  // namespace inferium::ops
