#pragma once
// Runs a body model once per slice: sliced inputs feed the body one part along an axis per
// iteration, merged inputs feed the previous iteration's body value, invariant inputs the same
// value every time. Outputs either join one body value of every iteration along an axis or take
// the body value of one iteration. The class checks its configuration, gives the body its parameter
// shapes, revalidates the body children first and infers its outputs. Host evaluation runs the
// body once per slice.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/body_port_descriptions.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(sliced_body_iteration_op)

inline constexpr const char* sliced_body_iteration_body_name = "body";
inline constexpr const char* sliced_body_iteration_input_descriptions_name = "input_descriptions";
inline constexpr const char* sliced_body_iteration_output_descriptions_name = "output_descriptions";

class INFERIUM_API sliced_body_iteration_op : public single_body_op_base {
 public:
  // One empty body with empty description lists, no inputs, no outputs; not validated. The body,
  // the descriptions and the inputs are set afterwards.
  sliced_body_iteration_op() = default;

  INFERIUM_OP_TABLE_RECORD(sliced_body_iteration_op)
  // A part size below 1 in a sliced input or a joined output is a check failure naming the node,
  // as are slice bounds whose distance does not fit 64 bits.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // One body evaluation per iteration. Sliced inputs are cut into consecutive parts of the part
  // size (a stride below 1 walks them from the end); other strides than plus or minus the part
  // size, bounds outside the input, a slice count that differs between inputs, strings and packed
  // element types are check failures. The output tensors are given with their element types.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // The same; every body evaluation sees (a copy of) the context.
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;
  // True once the body is set: the evaluation runs it.
  bool has_evaluate() const override { return body(0) != nullptr; }
  // The body and both description lists (the iteration count is not visited).
  bool visit_attributes(core::attribute_visitor& visitor) override;

  // Revalidates the body's nodes, every node after the nodes that feed it, each once. A nested
  // node of this class is a check failure.
  void revalidate_body_in_order();
  // Without a sliced input and with the count still unknown, the first joined output decides it:
  // |end - start| / part size.
  void infer_iteration_count_from_outputs();
};

// The node as a sliced body iteration, or null.
INFERIUM_API std::shared_ptr<sliced_body_iteration_op> as_sliced_body_iteration_op(
    const graph::node_ptr& node);

}  // namespace inferium::ops
