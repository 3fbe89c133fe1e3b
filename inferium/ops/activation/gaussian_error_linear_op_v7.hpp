#pragma once
// The Gaussian error linear activation with its approximation mode (default: the error-function
// form). The output has the input's element type and shape; a static element type that is not real
// is a check failure naming the node. Host evaluation computes either form in double precision
// for f32 and goes through the promoted-type fallback for f16.

#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/ops/activation/gaussian_error_linear_mode.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(gaussian_error_linear_op_v7)

inline constexpr const char* gaussian_error_linear_mode_attribute_name = "approximation_mode";

class INFERIUM_API gaussian_error_linear_op_v7 final : public unary_op_base {
 public:
  // The operation-set form: no input, not validated, error-function mode.
  gaussian_error_linear_op_v7() = default;
  gaussian_error_linear_op_v7(const graph::output_port& input, gaussian_error_linear_mode mode);
  gaussian_error_linear_mode mode() const { return mode_; }

  INFERIUM_OP_TABLE_RECORD(gaussian_error_linear_op_v7)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(gaussian_error_linear_mode_attribute_name,
                                           &gaussian_error_linear_op_v7::mode_, &visit_mode));
  }

  void validate_node() override;
  // True exactly when input 0 is f16 or f32.
  bool has_evaluate() const override;
  // One input and one output tensor (check failures otherwise); the output takes the input's shape.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Exactly one new input; any other count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  // Through the mode's text adapter: a text or value outside the table is refused.
  static void visit_mode(core::attribute_visitor& visitor, const std::string& name,
                         gaussian_error_linear_mode& field);

  gaussian_error_linear_mode mode_ = gaussian_error_linear_mode::error_function;
};

inline std::shared_ptr<gaussian_error_linear_op_v7> make_gaussian_error_linear_op_v7(
    const graph::output_port& input,
    gaussian_error_linear_mode mode = gaussian_error_linear_mode::error_function) {
  return std::make_shared<gaussian_error_linear_op_v7>(input, mode);
}

}  // namespace inferium::ops
