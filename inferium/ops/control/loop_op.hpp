#pragma once
// Runs its body repeatedly. Input 0 is the trip count, input 1 the execution condition; further
// inputs feed body parameters (whole, one slice per iteration, or merged with a body result of the
// previous iteration). Outputs are a body result after the last iteration or the results of all
// iterations joined along an axis. Validation derives the iteration count from constants where it
// can and iterates the body's shape inference around the back edges until it is stable.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(loop_op)

// Attribute names of the body, its description lists and the special body ports.
inline constexpr const char* loop_body_name = "body";
inline constexpr const char* loop_input_descriptions_name = "input_descriptions";
inline constexpr const char* loop_output_descriptions_name = "output_descriptions";
inline constexpr const char* loop_special_body_ports_name = "special_body_ports";

class INFERIUM_API loop_op final : public single_body_op_base {
 public:
  // One empty body, no inputs, both special ports -1; not validated.
  loop_op() = default;
  // Connects the trip count and the execution condition as inputs 0 and 1; not validated.
  loop_op(const graph::output_port& trip_count, const graph::output_port& execution_condition);

  INFERIUM_OP_TABLE_RECORD(loop_op)
  // A failure leaves the body's parameter shapes and the iteration count as far as they were updated.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;

  // The base's `num_iterations` is the count when validation learnt it, 1 when a condition stops
  // after the first, -1 when unknown. A negative trip count means no limit and is kept as unknown.

  loop_special_ports special_body_ports{-1, -1};
  // Changes the pair only; the caller validates afterwards.
  void set_special_body_ports(const loop_special_ports& ports) { special_body_ports = ports; }

  // The body, its input and output descriptions and the special ports, in that order.
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // True when the trip count is an i32 or i64 tensor.
  bool has_evaluate() const override;
};

// The body values of every iteration joined along `axis` as a new loop output. The loop joins
// whole values in iteration order only: start 0, stride 1, a part size equal to the stride and
// end -1; any other combination is a check failure, raised before anything is appended.
INFERIUM_API graph::output_port loop_get_concatenated_slices(loop_op& op,
                                                             const graph::output_port& body_value,
                                                             std::int64_t start, std::int64_t stride,
                                                             std::int64_t part_size, std::int64_t end,
                                                             std::int64_t axis);

}  // namespace inferium::ops
