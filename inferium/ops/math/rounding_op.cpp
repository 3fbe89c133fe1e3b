/*
 * Rounds elements to integral values under a tie rule that the node stores and exposes as a text
 * attribute. Host evaluation branches on the input's element type: integers and booleans are
 * copied as bytes, f32 is rounded in a loop under a guard for the floating-point rounding mode,
 * and the remaining types go to the promoted evaluation.
 */
#include "inferium/ops/math/rounding_op.hpp"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

const core::enum_text_table& rounding_mode_names() {
  // The numbers must match the rounding_mode enumerators, since the attribute visit pairs this
  // table with mode_.
  static const core::enum_text_table table("tie rule of the rounding",
                                           {{"half_to_even", 0}, {"half_away_from_zero", 1}});
  return table;
}

// The mode is read in the initializer, before the body changes it; afterwards the caller's mode
// could not be recovered.
float_mode_guard::float_mode_guard() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }

float_mode_guard::~float_mode_guard() { restore(); }

void float_mode_guard::restore() {
  // Makes restoring a one-time step: after the explicit call in evaluate_on_host, the destructor
  // does nothing.
  if (!active_) return;
  std::fesetround(saved_);
  active_ = false;
}

rounding_op::rounding_op(const graph::output_port& input, rounding_mode mode)
    : unary_op_base(input), mode_(mode) {
  run_validation();
}

void rounding_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 1, "The rounding takes one input, not ", input_count());
  set_output_count(1);
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

bool rounding_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, rounding_mode_attribute_name, mode_, rounding_mode_names());
  return true;
}

graph::node_ptr rounding_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_rounding_op(inputs.at(0), mode_);
}

bool rounding_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  // A dynamic type gives false.
  return core::element_type_is_static(type) && type != core::element_type_f64;
}

bool rounding_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "The rounding needs one output tensor, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 1, "The rounding needs one input tensor, not ", inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
  switch (type.id()) {
    case core::element_code::boolean:
    case core::element_code::i8:
    case core::element_code::i16:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u16:
    case core::element_code::u32:
    case core::element_code::u64:
      core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
      // An empty tensor skips the copy, because memcpy needs valid pointers even for zero bytes.
      if (n != 0) {
        std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(inputs[0]),
                    n * core::element_type_byte_size(type));
      }
      return true;
    case core::element_code::f32: {
      core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
      const auto* in = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
      auto* out = static_cast<float*>(core::tensor_handle_data(outputs[0]));
      float_mode_guard guard;
      if (mode_ == rounding_mode::ties_to_even) {
        // nearbyint follows the current rounding mode, so this loop depends on the guard: 2.5
        // gives 2 and 3.5 gives 4.
        for (std::uint64_t i = 0; i < n; ++i) out[i] = std::nearbyint(in[i]);
      } else {
        // round takes ties away from zero whatever the mode is: 2.5 gives 3 and -2.5 gives -3.
        for (std::uint64_t i = 0; i < n; ++i) out[i] = std::round(in[i]);
      }
      guard.restore();
      return true;
    }
    default:
      // Nothing has been written to the output at this point, not even its shape.
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

std::shared_ptr<rounding_op> make_rounding_op(const graph::output_port& input, rounding_mode mode) {
  return std::make_shared<rounding_op>(input, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(rounding_op, inferium::ops::rounding_op)
