#include "inferium/ops/shape/broadcast_to_shape_op_v1.hpp"

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/broadcast_to_shape_shape_inference.hpp"

INFERIUM_OP_DEFAULT_FACTORY(broadcast_to_shape_op_v1, inferium::ops::broadcast_to_shape_op_v1)

namespace inferium::ops {

namespace {

constexpr const char* target_type_text = "the target shape must have an integral element type, not ";
constexpr const char* mapping_type_text = "the axes mapping must have an integral element type, not ";
constexpr const char* input_count_text = "a broadcast of this kind needs 3 inputs, it has ";
constexpr const char* shape_count_text = "a broadcast infers from 2 or 3 input shapes, not ";
constexpr const char* clone_count_text = "a broadcast is copied onto 3 inputs, not ";

graph::output_port scalar_zero_mapping() {
  auto constant = graph::make_constant_node_from_values<std::int64_t>(broadcast_v1_filler_element_type,
                                                                      core::static_shape{}, {0});
  return constant->output_port(0);
}

}  // namespace

broadcast_mode_spec broadcast_mode_of_spec(const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none:
      return {broadcast_mode_explicit_axes, spec.axis};
    case core::broadcast_kind::axis_aligned:
      return {broadcast_mode_start_axis, spec.axis};
    default:
      return {broadcast_mode_trailing, spec.axis};
  }
}

broadcast_to_shape_op_v1::broadcast_to_shape_op_v1(const graph::output_port& data,
                                                   const graph::output_port& target_shape,
                                                   const graph::output_port& axes_mapping,
                                                   const core::broadcast_spec& spec)
    : broadcast_to_shape_op_base(data, target_shape, axes_mapping, broadcast_mode_of_spec(spec)),
      spec_(spec) {
  run_validation();
}

broadcast_to_shape_op_v1::broadcast_to_shape_op_v1(const graph::output_port& data,
                                                   const graph::output_port& target_shape,
                                                   const core::broadcast_spec& spec)
    : broadcast_to_shape_op_v1(data, target_shape, scalar_zero_mapping(), spec) {}

void broadcast_to_shape_op_v1::validate_node() {
  if (spec_.kind == core::broadcast_kind::none && input_count() < 3)
    spec_.kind = core::broadcast_kind::right_aligned;
  if (spec_.kind == core::broadcast_kind::right_aligned && input_count() < 3) {
    set_input_source(2, scalar_zero_mapping());
  }
  const broadcast_mode_spec mapped = broadcast_mode_of_spec(spec_);
  if (mapped.kind != mode_spec_.kind) mode_spec_ = mapped;
  const core::element_type target_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(target_type), target_type_text,
                      core::element_type_name(target_type));
  // A node that still has two inputs (start-axis kind) stops here with a clear failure.
  INFERIUM_NODE_CHECK(*this, input_count() == 3, input_count_text, input_count());
  if (mode_spec_.kind == broadcast_mode_explicit_axes) {
    const core::element_type mapping_type = input_element_type(2);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(mapping_type), mapping_type_text,
                        core::element_type_name(mapping_type));
  }
  const std::vector<core::partial_shape> shapes{input_partial_shape(0), input_partial_shape(1),
                                                input_partial_shape(2)};
  const std::vector<core::partial_shape> out =
      broadcast_to_shape_output_shapes(*this, shapes, empty_tensor_accessor());
  INFERIUM_NODE_CHECK(*this, out.size() == 1, shape_count_text, out.size());
  for (std::uint64_t i = 0; i < 3; ++i) set_input_flag_a(i, true);
  set_output_type(0, input_element_type(0), out[0]);
}

bool broadcast_to_shape_op_v1::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr broadcast_to_shape_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_CHECK(inputs.size() >= 3, clone_count_text, inputs.size());
  return make_broadcast_to_shape_op_v1(inputs[0], inputs[1], inputs[2], spec_);
}

bool broadcast_to_shape_op_v1::has_evaluate() const {
  return static_cast<std::uint32_t>(mode_spec_.kind) <= 2;
}

std::shared_ptr<broadcast_to_shape_op_v1> make_broadcast_to_shape_op_v1(
    const graph::output_port& data, const graph::output_port& target_shape,
    const graph::output_port& axes_mapping, const core::broadcast_spec& spec) {
  return std::make_shared<broadcast_to_shape_op_v1>(data, target_shape, axes_mapping, spec);
}

std::shared_ptr<broadcast_to_shape_op_v1> make_broadcast_to_shape_op_v1(
    const graph::output_port& data, const graph::output_port& target_shape,
    const core::broadcast_spec& spec) {
  return std::make_shared<broadcast_to_shape_op_v1>(data, target_shape, spec);
}

}  // namespace inferium::ops
