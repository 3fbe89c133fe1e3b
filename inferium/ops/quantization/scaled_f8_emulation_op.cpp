/*
 * Validates the emulation node, infers its output shape and runs it on the host. Both constructors
 * validate at once: the destination type first, then the merged input type, then the shapes
 * through scaled_f8_emulation_infer_shape, which uses its node argument only to report failures.
 * Evaluation gives the output the data's shape and leaves the arithmetic to
 * scaled_f8_emulation_kernel. The node's own setting is destination_, which copying passes on
 * unchanged.
 */
#include "inferium/ops/quantization/scaled_f8_emulation_op.hpp"

#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/scaled_f8_emulation_kernel.hpp"

namespace inferium::ops {

namespace {

// A message that ends in a space is continued by the values its check or throw passes after it.
constexpr const char* destination_message = "The emulated type must be an 8-bit float type, not ";
constexpr const char* merge_message = "The data, scale and shift must have one element type";
constexpr const char* data_type_message = "The emulation takes bf16, f16 or f32 data, not ";
constexpr const char* shape_count_message = "The emulation takes two or three input shapes, not ";
constexpr const char* scale_shift_message = "The scale and shift shapes are not compatible: ";
constexpr const char* broadcast_message = "The scale does not broadcast against the data: ";
constexpr const char* enlarge_message = "The scale would enlarge the data: ";
constexpr const char* copy_count_message = "The emulation is copied onto two or three inputs, not ";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* input_count_message = "Two or three input tensors are expected, not ";

using evaluated =
    core::element_code_list<core::element_code::bf16, core::element_code::f16, core::element_code::f32>;

// The allowed destination types, built once.
const std::vector<core::element_type>& allowed_destinations() {
  // Being local to the function, the list is built on the first call and does not depend on the
  // order in which globals of different source files are initialised.
  static const std::vector<core::element_type> allowed{core::element_type_f8e4m3, core::element_type_f8e5m2};
  return allowed;
}

}  // namespace

scaled_f8_emulation_op::scaled_f8_emulation_op(const graph::output_port& data,
                                               const graph::output_port& scale,
                                               core::element_type destination)
    : op_base(graph::output_port_list{data, scale}), destination_(destination) {
  run_validation();
}

scaled_f8_emulation_op::scaled_f8_emulation_op(const graph::output_port& data,
                                               const graph::output_port& scale,
                                               const graph::output_port& shift,
                                               core::element_type destination)
    : op_base(graph::output_port_list{data, scale, shift}), destination_(destination) {
  run_validation();
}

void scaled_f8_emulation_op::validate_node() {
  const std::vector<core::element_type>& allowed = allowed_destinations();
  bool known = false;
  for (core::element_type t : allowed) known = known || t == destination_;
  INFERIUM_CHECK(known, destination_message, destination_);
  // Folds the input types into one, starting from the data's: a dynamic type gives way to a static
  // one, while f16 next to f32 fails.
  core::element_type merged = input_element_type(0);
  for (std::uint64_t i = 1; i < input_count(); ++i) {
    // The result goes into a separate variable because merged is still an operand of the same
    // call.
    core::element_type next;
    INFERIUM_CHECK(core::element_type_merge(next, merged, input_element_type(i)), merge_message);
    merged = next;
  }
  // A merged type that is still dynamic passes, as it may become known later; a static one outside
  // the three evaluated types, such as i32, throws.
  if (core::element_type_is_static(merged) && !evaluated::contains(merged))
    INFERIUM_THROW(data_type_message, merged);
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  const std::vector<core::partial_shape> out = scaled_f8_emulation_infer_shape(*this, shapes);
  // The output takes the merged type, so it can be static even where the data's own type is
  // dynamic.
  set_output_type(0, merged, out.at(0));
}

std::vector<core::partial_shape> scaled_f8_emulation_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3, shape_count_message, shapes.size());
  // The shift is compared with the scale only and takes no part in the merge below, so a size
  // known only from the shift does not reach the output.
  if (shapes.size() == 3) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(shapes[1], shapes[2]), scale_shift_message,
                        "scale ", shapes[1], ", shift ", shapes[2]);
  }
  // Merging overwrites its first argument; the copy keeps shapes[0] intact for the enlargement
  // check and the messages.
  core::partial_shape merged = shapes[0];
  INFERIUM_NODE_CHECK(node,
                      core::partial_shape_broadcast_merge(
                          merged, shapes[1], core::broadcast_spec{core::broadcast_kind::right_aligned, 0}),
                      broadcast_message, "data ", shapes[0], ", scale ", shapes[1]);
  // Broadcasting alone would let the scale grow the data: [1, 3] with scale [2, 1] merges to [2,
  // 3], which is rejected here. Data [?, 3] with the same scale passes and yields the more static
  // [2, 3].
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(merged, shapes[0]), enlarge_message, "data ",
                      shapes[0], ", scale ", shapes[1]);
  return {merged};
}

bool scaled_f8_emulation_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr scaled_f8_emulation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The input count picks the constructor, and each one validates again, so inputs that do not fit
  // fail during the copy.
  if (inputs.size() == 2) return make_scaled_f8_emulation_op(inputs[0], inputs[1], destination_);
  if (inputs.size() == 3) return make_scaled_f8_emulation_op(inputs[0], inputs[1], inputs[2], destination_);
  INFERIUM_THROW(copy_count_message, inputs.size());
}

// Looks at the data's type alone; a dynamic type gives false.
bool scaled_f8_emulation_op::has_evaluate() const { return evaluated::contains(input_element_type(0)); }

bool scaled_f8_emulation_op::evaluate_on_host(graph::tensor_list& outputs,
                                              const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_CHECK(inputs.size() == 2 || inputs.size() == 3, input_count_message, inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // An unsupported type leaves before the output is reshaped, so the output stays as it was.
  if (!evaluated::contains(type)) return false;
  // The data's shape is enough here, because scale and shift may repeat into the data but not
  // enlarge it. It is set before the kernel receives the output list.
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  return scaled_f8_emulation_kernel(type, outputs, inputs, destination_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(scaled_f8_emulation_op, inferium::ops::scaled_f8_emulation_op)
