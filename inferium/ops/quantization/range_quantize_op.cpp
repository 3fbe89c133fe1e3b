/*
 * Validates a quantization node with five inputs and evaluates it on the host. Validation accepts
 * the level count, the broadcast kind and the four bound shapes, then gives the output the data's
 * type and shape. Evaluation rewrites the bound shapes so that they line up with the data from the
 * right and hands them with typed pointers to range_quantize_kernel; the types in promoted go
 * through evaluate_with_promoted_types instead. The lists evaluated and promoted drive both
 * has_evaluate and evaluate_on_host, so a type added to one of them changes both answers.
 */
#include "inferium/ops/quantization/range_quantize_op.hpp"

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/range_quantize_kernel.hpp"

namespace inferium::ops {

namespace {

// A message that ends in a space is continued by the values its check passes after it.
constexpr const char* levels_message = "Range quantization needs at least 2 levels, not ";
constexpr const char* bound_shape_message = "A range bound does not combine with the data shape: bound ";
constexpr const char* bound_rank_message = "A range bound has a higher rank than the data: bound ";
constexpr const char* kind_message = "The broadcast kind is not supported by range quantization: ";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* input_count_message = "Exactly five input tensors are expected, not ";
constexpr const char* axis_message = "A range bound does not fit the data at the broadcast axis: bound ";

using evaluated =
    core::element_code_list<core::element_code::f32, core::element_code::i32, core::element_code::i64,
                            core::element_code::u32, core::element_code::u64>;
using promoted = core::element_code_list<core::element_code::bf16, core::element_code::f16>;

// The shape a bound has under numpy-style broadcasting: axis-aligned bounds get trailing ones.
core::static_shape right_aligned_bound(const core::static_shape& bound, const core::static_shape& data,
                                       const core::broadcast_spec& spec) {
  if (spec.kind != core::broadcast_kind::axis_aligned) return bound;
  const auto rank = static_cast<std::int64_t>(data.size());
  // A negative axis counts from the end: -3 with data of rank 4 becomes 1.
  const std::int64_t axis = spec.axis < 0 ? spec.axis + rank : spec.axis;
  // Besides rejecting a bad axis, this guarantees bound.size() <= rank - axis, so the resize below
  // can only add axes and never cuts one off.
  INFERIUM_CHECK(axis >= 0 && axis + static_cast<std::int64_t>(bound.size()) <= rank, axis_message,
                 bound.size(), " axes at axis ", spec.axis, " of ", rank);
  core::static_shape shape = bound;
  // A bound [3] at axis 1 of rank 4 data grows to 4 - 1 = 3 axes, [3, 1, 1]; aligned from the
  // right, its 3 then falls on data axis 1.
  shape.resize(static_cast<std::size_t>(rank - axis), 1);
  return shape;
}

}  // namespace

range_quantize_op::range_quantize_op(const graph::output_port& data, const graph::output_port& input_low,
                                     const graph::output_port& input_high,
                                     const graph::output_port& output_low,
                                     const graph::output_port& output_high, std::int64_t levels,
                                     const core::broadcast_spec& spec)
    : broadcasting_node(graph::output_port_list{data, input_low, input_high, output_low, output_high}, spec),
      levels_(levels) {
  // Called from the body because validation reads levels_, which is not yet set while the base
  // constructor runs.
  run_validation();
}

void range_quantize_op::validate_node() {
  // A default-constructed node holds 0 levels and fails here until the attribute is set.
  INFERIUM_NODE_CHECK(*this, levels_ >= 2, levels_message, levels_);
  INFERIUM_NODE_CHECK(*this, broadcast_kind_is_known(spec_), kind_message,
                      static_cast<std::int32_t>(spec_.kind));
  const core::partial_shape& data = input_partial_shape(0);
  // The bounds are merged into one running shape, so they must agree with each other as well as
  // with the data. For data [?, 4], a low bound [2, 1] turns it into [2, 4], and a high bound [3,
  // 1] then fails although it would fit the data alone.
  core::partial_shape accumulated = data;
  for (std::uint64_t i = 1; i < 5; ++i) {
    const core::partial_shape& bound = input_partial_shape(i);
    // A bound of higher rank would make the output larger than the data it keeps.
    INFERIUM_NODE_CHECK(*this,
                        !core::partial_shape_rank_is_static(bound) ||
                            !core::partial_shape_rank_is_static(data) ||
                            core::partial_shape_static_rank(bound) <= core::partial_shape_static_rank(data),
                        bound_rank_message, i, " ", bound, " against data ", data);
    // Without broadcasting the shapes must merge as they are; the other kinds let a bound repeat
    // along the data.
    const bool combined = spec_.kind == core::broadcast_kind::none
                              ? core::partial_shape_merge_into(accumulated, bound)
                              : core::partial_shape_broadcast_merge(accumulated, bound, spec_);
    INFERIUM_NODE_CHECK(*this, combined, bound_shape_message, i, " ", bound, " against data ", data);
  }
  // The running shape only serves the checks: a dynamic data axis stays dynamic in the output even
  // where a bound has a static size.
  set_output_type(0, input_element_type(0), data);
}

bool range_quantize_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr range_quantize_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  return copy_with_fields_onto(*this, inputs);
}

bool range_quantize_op::has_evaluate() const {
  // Only the data's type decides; a dynamic one is in neither list and gives false.
  const core::element_type t = input_element_type(0);
  return evaluated::contains(t) || promoted::contains(t);
}

bool range_quantize_op::evaluate_on_host(graph::tensor_list& outputs,
                                         const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_CHECK(inputs.size() == 5, input_count_message, inputs.size());
  const core::static_shape data_shape = core::tensor_handle_shape(inputs[0]);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // An unknown kind is reported as not evaluated, before a bound shape is derived or the output is
  // touched.
  if (!broadcast_kind_is_known(spec_)) return false;
  // These arrays own the adjusted shapes that shape_list points into, so they must outlive the
  // kernel call below.
  core::static_shape shapes[4];
  const core::static_shape* shape_list[4];
  for (int i = 0; i < 4; ++i) {
    shapes[i] = right_aligned_bound(core::tensor_handle_shape(inputs[i + 1]), data_shape, spec_);
    shape_list[i] = &shapes[i];
  }
  const bool done = core::dispatch_element_type<evaluated>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    const T* bounds[4];
    for (int i = 0; i < 4; ++i) {
      // An empty bound passes a null pointer. The others are requested with the data's type, since
      // the kernel reads data and bounds alike as T.
      bounds[i] = core::tensor_handle_element_count(inputs[i + 1]) == 0
                      ? nullptr
                      : static_cast<const T*>(core::tensor_handle_data(inputs[i + 1], type));
    }
    // The output must have its shape before its elements are counted and its data pointer is
    // taken. Its count equals the data's, so n also decides whether the input pointer is null.
    core::tensor_handle_set_shape(outputs[0], data_shape);
    const std::uint64_t n = core::tensor_handle_element_count(outputs[0]);
    range_quantize_kernel<T>(
        n == 0 ? nullptr : static_cast<const T*>(core::tensor_handle_data(inputs[0], type)), bounds,
        n == 0 ? nullptr : static_cast<T*>(core::tensor_handle_data(outputs[0], type)), data_shape,
        shape_list, levels_);
  });
  if (done) return true;
  // A promoted type gets here with its output still unshaped, because the shape is set only inside
  // the dispatched lambda.
  if (!promoted::contains(type)) return false;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(range_quantize_op, inferium::ops::range_quantize_op)
