#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

#include "inferium/ops/element_wise_evaluation.hpp"
#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

struct add_functor {
  template <typename T>
  T operator()(T x, T y) const {
    using W = wrapping_t<T>;
    return static_cast<T>(static_cast<W>(x) + static_cast<W>(y));
  }
};

}  // namespace

element_wise_add_op::element_wise_add_op(const graph::output_port& first, const graph::output_port& second,
                                         const core::broadcast_spec& spec)
    : arithmetic_binary_op_base(first, second, spec) {
  run_validation();
}

graph::node_ptr element_wise_add_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_element_wise_add_op(inputs.at(0), inputs.at(1), get_broadcast_spec());
}

bool element_wise_add_op::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::bf16:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::i8:
    case core::element_code::i16:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u16:
    case core::element_code::u32:
    case core::element_code::u64:
      return true;
    default:
      return false;
  }
}

bool element_wise_add_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const core::broadcast_spec& spec = get_broadcast_spec();
  switch (type.id()) {
    case core::element_code::f32:
      evaluate_binary_typed<float, float>(inputs, outputs[0], type, type, spec, add_functor{});
      return true;
    case core::element_code::i8:
    case core::element_code::u8:
      evaluate_binary_typed<std::uint8_t, std::uint8_t>(inputs, outputs[0], type, type, spec, add_functor{});
      return true;
    case core::element_code::i16:
    case core::element_code::u16:
      evaluate_binary_typed<std::uint16_t, std::uint16_t>(inputs, outputs[0], type, type, spec,
                                                          add_functor{});
      return true;
    case core::element_code::i32:
    case core::element_code::u32:
      evaluate_binary_typed<std::uint32_t, std::uint32_t>(inputs, outputs[0], type, type, spec,
                                                          add_functor{});
      return true;
    case core::element_code::i64:
    case core::element_code::u64:
      evaluate_binary_typed<std::uint64_t, std::uint64_t>(inputs, outputs[0], type, type, spec,
                                                          add_functor{});
      return true;
    default:
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

std::shared_ptr<element_wise_add_op> make_element_wise_add_op(const graph::output_port& first,
                                                              const graph::output_port& second,
                                                              const core::broadcast_spec& spec) {
  return std::make_shared<element_wise_add_op>(first, second, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(element_wise_add, inferium::ops::element_wise_add_op)
