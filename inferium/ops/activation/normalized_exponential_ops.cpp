/*
 * Implements both softmax versions over one shared evaluation routine. The versions differ in how
 * they hold and check the axis: the first keeps it unsigned, the second keeps it signed and turns
 * it into an unsigned index just before evaluation. The axis is checked at validation if the rank
 * is static and again on the actual tensor, because the shared routine does not check it.
 */
#include "inferium/ops/activation/normalized_exponential_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/activation_kernels.hpp"

namespace inferium::ops {

namespace {

// Answers for both versions: f32 and f64 are in the first list, bf16 and f16 in the second, so
// i32, for instance, gives false.
bool softmax_has_evaluate(core::element_type t) {
  return softmax_evaluated_types::contains(t) || softmax_promoted_types::contains(t);
}

// Runs before anything else in both evaluate_on_host methods. The counts are checked ahead of the
// handles, since the last check indexes element 0 of both lists.
void check_tensor_counts(const graph::tensor_list& outputs, const graph::tensor_list& inputs) {
  INFERIUM_CHECK(outputs.size() == 1, "Softmax evaluates into exactly one output tensor, not ",
                 outputs.size());
  INFERIUM_CHECK(inputs.size() == 1, "Softmax evaluates exactly one input tensor, not ", inputs.size());
  INFERIUM_CHECK(core::handle_is_set(inputs[0]) && core::handle_is_set(outputs[0]),
                 "The input and output tensors of softmax must be set");
}

// The output takes the input's shape; f32 and f64 run the kernel, other types the promoted path.
bool run_softmax(const graph::node_base& node, graph::tensor_list& outputs, const graph::tensor_list& inputs,
                 std::uint64_t axis) {
  // The caller must already have checked the axis against this shape and made it non-negative.
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  core::tensor_handle_set_shape(outputs[0], shape);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // The result tells whether the type was in the directly evaluated list. If it was not, the
  // kernel has not run and the promoted path takes over in the return below.
  const bool done = core::dispatch_element_type<softmax_evaluated_types>(type, [&]<core::element_code E>() {
    using T = core::element_type_t<E>;
    softmax_kernel(static_cast<const T*>(core::tensor_handle_data(inputs[0], type)),
                   static_cast<T*>(core::tensor_handle_data(outputs[0], type)), shape, axis);
  });
  return done || evaluate_with_promoted_types(node, outputs, inputs);
}

}  // namespace

void visit_uint64_as_int64_attribute(core::attribute_visitor& visitor, const std::string& name,
                                     std::uint64_t& field) {
  // The visitor gets a signed copy, which is written back afterwards so that a visitor that
  // changes the value reaches the field. The bits survive both casts: 3 stays 3, while a stored -1
  // becomes 2^64 - 1, an axis that validate_node refuses for a static rank.
  std::int64_t value = static_cast<std::int64_t>(field);
  visit_int64_attribute(visitor, name, value);
  field = static_cast<std::uint64_t>(value);
}

// ---- first version ----

normalized_exponential_op_v1::normalized_exponential_op_v1(const graph::output_port& data, std::uint64_t axis)
    : op_base(graph::output_port_list{data}), axis_(axis) {
  // The axis is already set by the initializer list, which validation relies on.
  run_validation();
}

void normalized_exponential_op_v1::validate_node() {
  const core::partial_shape& shape = input_partial_shape(0);
  if (core::partial_shape_rank_is_static(shape)) {
    const std::uint64_t rank = core::partial_shape_static_rank(shape);
    // A scalar input has rank 0, and no unsigned axis is below 0, so it fails with the default
    // axis as well.
    INFERIUM_NODE_CHECK(*this, axis_ < rank, "Softmax axis ", axis_, " is out of range for the input shape ",
                        shape, " of that rank");
  }
  // The element type is passed on without a check here; has_evaluate is what tells which types can
  // be computed.
  set_output_type(0, input_element_type(0), shape);
}

bool normalized_exponential_op_v1::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr normalized_exponential_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_normalized_exponential_op_v1(inputs.at(0), axis_);
}

bool normalized_exponential_op_v1::has_evaluate() const {
  return softmax_has_evaluate(input_element_type(0));
}

bool normalized_exponential_op_v1::evaluate_on_host(graph::tensor_list& outputs,
                                                    const graph::tensor_list& inputs) const {
  check_tensor_counts(outputs, inputs);
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  // Also covers an axis changed through set_axis, which stores the value without validating it.
  INFERIUM_CHECK(axis_ < shape.size(), "Softmax axis ", axis_,
                 " is out of range for an input tensor of rank ", shape.size());
  return run_softmax(*this, outputs, inputs, axis_);
}

// ---- second version ----

normalized_exponential_op_v2::normalized_exponential_op_v2(const graph::output_port& data, std::int64_t axis)
    : op_base(graph::output_port_list{data}), axis_(axis) {
  run_validation();
}

void normalized_exponential_op_v2::validate_node() {
  const core::partial_shape& shape = input_partial_shape(0);
  if (core::partial_shape_rank_is_static(shape)) {
    // The rank is made signed so that -rank below is a true negative number; negating the unsigned
    // rank would wrap round to a huge value and break the lower bound.
    const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
    // For rank 3 the accepted axes are -3 to 2. For rank 0 the range is empty, so a scalar input
    // fails with whatever axis.
    INFERIUM_NODE_CHECK(*this, axis_ >= -rank && axis_ < rank, "Softmax axis ", axis_,
                        " is out of range for the input shape ", shape, " of that rank");
  }
  set_output_type(0, input_element_type(0), shape);
}

bool normalized_exponential_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr normalized_exponential_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The axis is passed on as stored, not resolved against the present rank, so -1 still means the
  // last axis when the new input has another rank.
  return make_normalized_exponential_op_v2(inputs.at(0), axis_);
}

bool normalized_exponential_op_v2::has_evaluate() const {
  return softmax_has_evaluate(input_element_type(0));
}

bool normalized_exponential_op_v2::evaluate_on_host(graph::tensor_list& outputs,
                                                    const graph::tensor_list& inputs) const {
  check_tensor_counts(outputs, inputs);
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  const auto rank = static_cast<std::int64_t>(shape.size());
  // Guarantees that the conversion in the return below lands in 0 to rank - 1.
  INFERIUM_CHECK(axis_ >= -rank && axis_ < rank, "Softmax axis ", axis_,
                 " is out of range for the input shape ", core::partial_shape_from_static_shape(shape));
  // A negative axis counts from the end: with rank 4, -1 becomes 3 and -4 becomes 0. The rank is
  // added before the cast, while the value is still signed.
  return run_softmax(*this, outputs, inputs, static_cast<std::uint64_t>(axis_ < 0 ? axis_ + rank : axis_));
}

std::shared_ptr<normalized_exponential_op_v1> make_normalized_exponential_op_v1(
    const graph::output_port& data, std::uint64_t axis) {
  return std::make_shared<normalized_exponential_op_v1>(data, axis);
}

std::shared_ptr<normalized_exponential_op_v2> make_normalized_exponential_op_v2(
    const graph::output_port& data, std::int64_t axis) {
  return std::make_shared<normalized_exponential_op_v2>(data, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(normalized_exponential_op_v1, inferium::ops::normalized_exponential_op_v1)
INFERIUM_OP_DEFAULT_FACTORY(normalized_exponential_op_v2, inferium::ops::normalized_exponential_op_v2)
