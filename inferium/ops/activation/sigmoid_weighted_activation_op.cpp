/*
 * Builds, validates and evaluates swish with an optional second input, beta. Validation ties
 * beta's element type to the data's and requires a scalar where its rank is known. Evaluation
 * relies on that shared type: it branches on the data's type alone and then reads beta as f32.
 * Without a beta tensor the kernel gets 1.
 */
#include "inferium/ops/activation/sigmoid_weighted_activation_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/activation_kernels.hpp"

namespace inferium::ops {

// Leaves the node with a single input, which validation and evaluation recognize by the count.
sigmoid_weighted_activation_op::sigmoid_weighted_activation_op(const graph::output_port& data)
    : op_base(graph::output_port_list{data}) {
  run_validation();
}

sigmoid_weighted_activation_op::sigmoid_weighted_activation_op(const graph::output_port& data,
                                                               const graph::output_port& beta)
    : op_base(graph::output_port_list{data, beta}) {
  run_validation();
}

void sigmoid_weighted_activation_op::validate_node() {
  const std::uint64_t n = input_count();
  // Settled first, since the count decides whether input 1 may be read further down.
  INFERIUM_NODE_CHECK(*this, n == 1 || n == 2, "Swish takes one or two inputs, not ", n);
  const core::element_type data = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(data) || core::element_type_is_real(data),
                      "Swish takes floating-point data, not ", data, " elements");
  if (n == 2) {
    const core::element_type beta = input_element_type(1);
    // This is plain equality, with no exception for dynamic types: f32 data with a dynamic beta
    // fails, while two dynamic types pass.
    INFERIUM_NODE_CHECK(*this, beta == data, "The beta input must have the data's element type: data ", data,
                        ", beta ", beta);
    const core::dimension rank = core::partial_shape_rank(input_partial_shape(1));
    // Compatible means that an unknown rank passes as well as rank 0. A one-element beta of shape
    // [1] has rank 1 and is refused.
    INFERIUM_NODE_CHECK(*this, core::dimension_compatible(rank, core::dimension_from_length(0)),
                        "The beta input must be a scalar, its rank is ", rank);
  }
  set_output_type(0, data, input_partial_shape(0));
}

graph::node_ptr sigmoid_weighted_activation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The number of new inputs picks the form, not the number this node has, so a copy can gain or
  // lose beta.
  if (inputs.size() == 1) return make_sigmoid_weighted_activation_op(inputs.at(0));
  return make_sigmoid_weighted_activation_op(inputs.at(0), inputs.at(1));
}

bool sigmoid_weighted_activation_op::has_evaluate() const {
  const core::element_type t = input_element_type(0);
  // Looking at the data is enough, because validation requires beta to have the same element type.
  return t == core::element_type_f32 || promotion_element_types_contains(t);
}

bool sigmoid_weighted_activation_op::evaluate_on_host(graph::tensor_list& outputs,
                                                      const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && (inputs.size() == 1 || inputs.size() == 2),
                 "Swish evaluates one or two input tensors into one output tensor, not ", inputs.size(),
                 " into ", outputs.size());
  // Every handle is checked before the first shape or type is read, beta's included.
  for (const core::tensor_handle& t : inputs) INFERIUM_CHECK(core::handle_is_set(t), "Unset input tensor");
  INFERIUM_CHECK(core::handle_is_set(outputs[0]), "Unset output tensor");
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Leaves before beta is read, since the code below takes both the data and beta as 32-bit
  // floats. The promoted path receives the whole input list, beta with it.
  if (type != core::element_type_f32) return evaluate_with_promoted_types(*this, outputs, inputs);
  // The value for a node without beta, which therefore computes the same as one whose beta tensor
  // holds 1.
  float beta = 1.0f;
  if (inputs.size() == 2) {
    // Beta of unknown rank passes validation, so an empty tensor can arrive here.
    INFERIUM_CHECK(core::tensor_handle_element_count(inputs[1]) >= 1, "The beta tensor holds no value");
    // Only the first element is read, so the check above, at least one element, is all this needs.
    beta = *static_cast<const float*>(core::tensor_handle_data(inputs[1], core::element_type_f32));
  }
  // The element count comes from the data, whose shape the output has taken; beta goes in as one
  // number for all elements.
  sigmoid_weighted_kernel(static_cast<const float*>(core::tensor_handle_data(inputs[0], type)),
                          static_cast<float*>(core::tensor_handle_data(outputs[0], type)), n, beta);
  return true;
}

std::shared_ptr<sigmoid_weighted_activation_op> make_sigmoid_weighted_activation_op(
    const graph::output_port& data) {
  return std::make_shared<sigmoid_weighted_activation_op>(data);
}

std::shared_ptr<sigmoid_weighted_activation_op> make_sigmoid_weighted_activation_op(
    const graph::output_port& data, const graph::output_port& beta) {
  return std::make_shared<sigmoid_weighted_activation_op>(data, beta);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(sigmoid_weighted_activation_op, inferium::ops::sigmoid_weighted_activation_op)
