#pragma once
// The shape of the input as signed 32- or 64-bit values, chosen by the output type attribute.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/shape/shape_of_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(shape_of_typed_op)

// Output element type chosen by the attribute: signed 32-bit or signed 64-bit.
class INFERIUM_API shape_of_typed_op final : public shape_of_op_base {
 public:
  shape_of_typed_op() = default;
  shape_of_typed_op(const graph::output_port& data, core::element_type output_element_type);

  INFERIUM_OP_TABLE_RECORD(shape_of_typed_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("output_type", &shape_of_typed_op::output_element_type_,
                                           &core::visit_enum_field<core::element_type>));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  core::element_type get_output_element_type() const { return output_element_type_; }

 private:
  core::element_type output_element_type_ = core::element_type_undefined;
};

INFERIUM_API std::shared_ptr<shape_of_typed_op> make_shape_of_typed_op(
    const graph::output_port& data, core::element_type output_element_type);

}  // namespace inferium::ops
