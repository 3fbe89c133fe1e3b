/*
 * Declares a sequence node that carries its output element type as its single attribute, along
 * with its maker and its shape function. The attribute drives the rest: validation gives it to the
 * output, the shape function uses it to decide whether inputs are truncated, and cloning hands it
 * on to the new node. Evaluation fills a tensor whose length comes from that same shape function.
 */
#pragma once
// The arithmetic sequence with its output element type chosen by attribute: inputs of any number
// type, and an empty sequence for a zero step.

#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/arithmetic_sequence_shape.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(arithmetic_sequence_typed_op)

class INFERIUM_API arithmetic_sequence_typed_op final : public op_base {
 public:
  // Leaves the node without inputs and with an undefined element type, and runs no validation; the
  // attribute can then be filled in through visit_attributes.
  arithmetic_sequence_typed_op() = default;
  arithmetic_sequence_typed_op(const graph::output_port& start, const graph::output_port& stop,
                               const graph::output_port& step, core::element_type output_element_type);

  INFERIUM_OP_TABLE_RECORD(arithmetic_sequence_typed_op)
  static auto attribute_fields() {
    // The text is the name under which visitors see the attribute, so changing it changes what
    // they must look for. A new attribute has to be added to this tuple, and to the constructor
    // and clone_on_inputs, or copies would lose it.
    return std::make_tuple(attribute_field("output_type", &arithmetic_sequence_typed_op::output_element_type_,
                                           &core::visit_enum_field<core::element_type>));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  core::element_type get_output_element_type() const { return output_element_type_; }

 private:
  core::element_type output_element_type_ = core::element_type_undefined;
};

INFERIUM_API std::shared_ptr<arithmetic_sequence_typed_op> make_arithmetic_sequence_typed_op(
    const graph::output_port& start, const graph::output_port& stop, const graph::output_port& step,
    core::element_type type);

INFERIUM_API std::vector<core::partial_shape> arithmetic_sequence_typed_shape_infer(
    const arithmetic_sequence_typed_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
