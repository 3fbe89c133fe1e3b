/*
 * Implements the Gaussian error linear operation with a selectable approximation and its host
 * evaluation. Validation and the copy check are shared with the attribute-free version. Evaluation
 * prepares the output, then either loops over f32 data with the formula the mode selects or passes
 * other types to the promoted evaluation.
 */
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"

#include <cmath>

#include "inferium/core/tensor.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/activation/one_input_evaluation.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

gaussian_error_linear_op_v7::gaussian_error_linear_op_v7(const graph::output_port& input,
                                                         gaussian_error_linear_mode mode)
    : unary_op_base(input), mode_(mode) {
  run_validation();
}

void gaussian_error_linear_op_v7::validate_node() { gaussian_error_linear_validate(*this); }

void gaussian_error_linear_op_v7::visit_mode(core::attribute_visitor& visitor, const std::string& name,
                                             gaussian_error_linear_mode& field) {
  // The table converts between the stored mode and its text, so attributes carry "tanh" or "erf"
  // and not a number.
  visit_enum_text_attribute(visitor, name, field, gaussian_error_linear_mode_table());
}

bool gaussian_error_linear_op_v7::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// Narrower than validation, which accepts every real type: an f64 node is valid but reports no
// host evaluation.
bool gaussian_error_linear_op_v7::has_evaluate() const {
  const core::element_type t = input_element_type(0);
  return t == core::element_type_f16 || t == core::element_type_f32;
}

bool gaussian_error_linear_op_v7::evaluate_on_host(graph::tensor_list& outputs,
                                                   const graph::tensor_list& inputs) const {
  const std::uint64_t n = prepare_one_input_evaluation(outputs, inputs);
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_f32) {
    return evaluate_with_promoted_types(*this, outputs, inputs);
  }
  const auto* in = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
  auto* out = static_cast<float*>(core::tensor_handle_data(outputs[0]));
  constexpr double one = 1.0, half = 0.5, root = 2.0, four = 4.0, exponent = 3.0, cubic = 0.044715;
  if (mode_ == gaussian_error_linear_mode::tanh_approximation) {
    // atan(1) * 4 is pi, so s is sqrt(2 / pi), about 0.7979. For x = 1 the tanh argument is
    // 1.044715 * 0.7979 = 0.8336, its tanh is about 0.6824, and the result is 1.6824 * 0.5 =
    // 0.8412.
    const double s = std::sqrt(root / (std::atan(one) * four));
    for (std::uint64_t i = 0; i < n; ++i) {
      // Each element is widened to double and rounded to float once at the end, so the
      // intermediate steps add no f32 rounding.
      const double x = in[i];
      out[i] = static_cast<float>((std::tanh((std::pow(x, exponent) * cubic + x) * s) + one) * (x * half));
    }
  } else {
    // The else branch takes every mode other than tanh. For x = 1, erf(1 / 1.4142) is about
    // 0.6827, giving 1.6827 * 0.5 = 0.8413, close to the approximation's 0.8412.
    const double r = std::sqrt(root);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = in[i];
      out[i] = static_cast<float>((std::erf(x / r) + one) * (x * half));
    }
  }
  return true;
}

graph::node_ptr gaussian_error_linear_op_v7::clone_on_inputs(const graph::output_port_list& inputs) const {
  gaussian_error_linear_check_copy_inputs(inputs);
  // The mode is passed explicitly; leaving it out would silently turn a tanh copy into the default
  // error-function form.
  return make_gaussian_error_linear_op_v7(inputs[0], mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gaussian_error_linear_op_v7, inferium::ops::gaussian_error_linear_op_v7)
