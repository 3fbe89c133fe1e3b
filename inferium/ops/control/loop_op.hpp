#pragma once
// Runs its body repeatedly. Input 0 is the trip count, input 1 the execution condition; further
// inputs feed body parameters (whole, one slice per iteration, or merged with a body result of the
// previous iteration). Outputs are a body result after the last iteration or the results of all
// iterations joined along an axis. Validation derives the iteration count from constants where it
// can and iterates the body's shape inference around the back edges until it is stable.

#include <cstdint>
#include <memory>

#include "inferium/ops/body_port_descriptions.hpp"
#include "inferium/ops/multi_body_op_base.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(loop_op)

class loop_op final : public multi_body_op_base {
 public:
  // One empty body, no inputs, both special ports -1; not validated.
  loop_op() : multi_body_op_base(1) {}
  // Connects the trip count and the execution condition as inputs 0 and 1; not validated.
  loop_op(const graph::output_port& trip_count, const graph::output_port& execution_condition);

  INFERIUM_OP_TABLE_RECORD(loop_op)
  // A failure leaves the body's parameter shapes and the iteration count as far as they were updated.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;

  // Number of iterations when validation learnt it, 1 when a condition stops after the first, -1
  // when unknown. A negative trip count means no limit and is kept as unknown.
  std::int64_t num_iterations = -1;
  loop_special_ports special_body_ports{-1, -1};
};

}  // namespace inferium::ops
