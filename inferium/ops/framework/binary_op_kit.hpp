#pragma once
// The shared layer of the two-input element-wise operation classes. A class names its family base
// (arithmetic, comparison or logical), its element function (element_wise_functions.hpp) and
// its table record, and gets from here:
// - the operation-set constructor (default broadcast rule, no inputs, not validated) and the
//   constructor over two inputs, which validates;
// - the copy onto new inputs, which copies the declared attribute fields;
// - attribute visiting from the declared field list (`attribute_fields()`, the broadcast rule
//   unless the class declares more);
// - `has_evaluate` and host evaluation from the function's own type lists: the listed types
//   through the broadcasting driver, the promoted ones through 32-bit floats.
//
//   class element_wise_add_op final
//       : public element_wise_binary_op<element_wise_add_op, arithmetic_binary_op_base, add_function> {
//    public:
//     using element_wise_binary_op::element_wise_binary_op;
//     INFERIUM_OP_TABLE_RECORD(element_wise_add)
//   };

#include <memory>
#include <tuple>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::ops {

template <typename Derived, typename Base, typename Function>
class INFERIUM_API element_wise_binary_op : public Base {
 public:
  using function_type = Function;
  // The element types evaluated directly and through 32-bit floats.
  using evaluated_types = typename Function::types;
  using promoted_types = typename Function::promoted;

  element_wise_binary_op() : Base(default_broadcast_spec) {}
  element_wise_binary_op(const graph::output_port& first, const graph::output_port& second,
                         const core::broadcast_spec& spec = default_broadcast_spec)
      : Base(first, second, spec) {
    this->run_validation();
  }

  // The class's own record, also while the base constructor validates.
  const core::type_info_record& node_type_info() const override { return Derived::type_info(); }

  static auto attribute_fields() {
    return std::make_tuple(attribute_field("auto_broadcast", &Derived::spec_));
  }

  bool visit_attributes(core::attribute_visitor& visitor) override {
    return visit_attribute_fields(visitor, derived(), Derived::attribute_fields());
  }

  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return copy_with_fields_onto(derived(), inputs);
  }

  bool has_evaluate() const override { return element_wise_evaluates<Function>(this->input_element_type(0)); }

  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
    if (evaluate_element_wise<Function>(inputs, outputs[0], this->get_broadcast_spec(),
                                        derived().element_function()))
      return true;
    // Only the listed promoted types go through 32-bit floats, so evaluation and `has_evaluate`
    // answer alike.
    if (!promoted_types::contains(core::tensor_handle_element_type(inputs[0]))) return false;
    return evaluate_with_promoted_types(*this, outputs, inputs);
  }

  // The element function of this node (a class with settings, such as rounding, overrides it).
  Function element_function() const { return Function{}; }

 protected:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace inferium::ops
