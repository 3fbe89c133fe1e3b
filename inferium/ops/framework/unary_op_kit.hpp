#pragma once
// The shared layer of the one-input element-wise operation classes, the counterpart of
// binary_op_kit.hpp: a class names its base, its element function (element_wise_functions.hpp)
// and its table record, and gets both constructors, the copy onto new inputs, attribute visiting
// from its declared fields (none unless it declares some), `has_evaluate` and host evaluation from
// the function's lists. Output 0 has the input's element type and shape.
//
// A class whose validation differs from its base's gives the kit a static
// `validate_element_wise(graph::node_base&)`; it runs from the kit's constructor as well, so it
// reads nothing but the node's inputs.

#include <memory>
#include <tuple>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::ops {

namespace unary_kit_detail {
template <typename D>
concept has_own_validation = requires(graph::node_base& node) {
  D::validate_element_wise(node);
};
inline constexpr const char* output_count_message = "Exactly one output tensor is expected";
inline constexpr const char* input_count_message = "Exactly one input tensor is expected";
}  // namespace unary_kit_detail

template <typename Derived, typename Base, typename Function>
class INFERIUM_API element_wise_unary_op : public Base {
 public:
  using function_type = Function;
  using evaluated_types = typename Function::types;
  using promoted_types = typename Function::promoted;

  element_wise_unary_op() = default;
  explicit element_wise_unary_op(const graph::output_port& input) : Base(input) { this->run_validation(); }

  const core::type_info_record& node_type_info() const override { return Derived::type_info(); }

  void validate_node() override {
    if constexpr (unary_kit_detail::has_own_validation<Derived>) {
      Derived::validate_element_wise(*this);
    } else {
      Base::validate_node();
    }
  }

  static auto attribute_fields() { return std::tuple<>{}; }

  bool visit_attributes(core::attribute_visitor& visitor) override {
    return visit_attribute_fields(visitor, derived(), Derived::attribute_fields());
  }

  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return copy_with_fields_onto(derived(), inputs);
  }

  bool has_evaluate() const override { return element_wise_evaluates<Function>(this->input_element_type(0)); }

  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    INFERIUM_CHECK(outputs.size() == 1, unary_kit_detail::output_count_message);
    INFERIUM_CHECK(inputs.size() == 1, unary_kit_detail::input_count_message);
    core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
    if (evaluate_element_wise_unary<Function>(inputs[0], outputs[0], derived().element_function()))
      return true;
    if (!promoted_types::contains(core::tensor_handle_element_type(inputs[0]))) return false;
    return evaluate_with_promoted_types(*this, outputs, inputs);
  }

  Function element_function() const { return Function{}; }

 protected:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace inferium::ops
