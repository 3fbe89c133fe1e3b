/*
 * Validates an arithmetic sequence node and computes its values on the host. Both paths use
 * arithmetic_sequence_shape_infer for the length: validation calls it without tensors and may
 * leave the length unknown, while evaluation gives it the real inputs and needs a definite length.
 * Evaluation then sizes the output and fills it from start and step alone, since stop has already
 * done its work in the length.
 */
#include "inferium/ops/shape/arithmetic_sequence_op.hpp"

#include <cstring>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/arithmetic_sequence_fill.hpp"

namespace inferium::ops {

namespace {

// Copies the first element out bytewise, so the data need not be aligned for T. T must match the
// tensor's element type, which evaluate_on_host checks beforehand; an empty tensor fails the
// check.
template <typename T>
T first_value(const core::tensor_handle& t) {
  INFERIUM_CHECK(core::tensor_handle_element_count(t) >= 1, "a sequence input holds no value");
  T v;
  std::memcpy(&v, core::tensor_handle_data(t), sizeof(T));
  return v;
}

}  // namespace

arithmetic_sequence_op::arithmetic_sequence_op(const graph::output_port& start,
                                               const graph::output_port& stop, const graph::output_port& step)
    : op_base({start, stop, step}) {
  run_validation();
}

void arithmetic_sequence_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "a sequence takes three inputs, not ", input_count());
  // Merging begins with the dynamic type, which accepts any first type. Inputs of f32, dynamic and
  // f32 therefore give f32, while f32 and i32 fail.
  core::element_type type = core::element_type_dynamic;
  for (std::uint64_t i = 0; i < 3; ++i) {
    set_input_flag_a(i, true);
    core::element_type merged;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(i)),
                        "start, stop and step of a sequence must have one element type");
    type = merged;
  }
  INFERIUM_NODE_CHECK(*this, type != core::element_type_boolean, "a sequence cannot be boolean");
  INFERIUM_NODE_CHECK(*this,
                      type != core::element_type_undefined && type != core::element_type_i4 &&
                          type != core::element_type_u1 && type != core::element_type_u4,
                      "a sequence cannot be of element type ", type);
  // With no input type known, the output is still one-dimensional but of unknown length. Shape
  // inference is skipped because it must be told whether the type is integral.
  if (type == core::element_type_dynamic) {
    set_output_type(0, type, core::partial_shape_from_dimensions({core::dimension{}}));
    return;
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, type,
                  arithmetic_sequence_shape_infer(
                      *this, shapes, core::element_type_is_integral_number(input_element_type(0)), false,
                      empty_tensor_accessor())[0]);
}

graph::node_ptr arithmetic_sequence_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_arithmetic_sequence_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

bool arithmetic_sequence_op::evaluate_on_host(graph::tensor_list& outputs,
                                              const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a sequence writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 3, "a sequence reads exactly three input tensors");
  const core::element_type type = core::tensor_handle_element_type(outputs[0]);
  // The switch below picks one C++ type from the output and reads the inputs through it, so a
  // differing input type would have its bytes misread.
  for (const core::tensor_handle& t : inputs) {
    INFERIUM_CHECK(core::tensor_handle_element_type(t) == type,
                   "sequence inputs and output differ in element type");
  }
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape shape = core::partial_shape_to_lengths(arithmetic_sequence_shape_infer(
      *this, sequence_input_shapes(inputs), core::element_type_is_integral_number(input_element_type(0)),
      false, accessor)[0]);
  // The output gets its shape before its data pointer is taken, so that the pointer belongs to a
  // buffer of n elements.
  core::tensor_handle_set_shape(outputs[0], shape);
  const std::uint64_t n = sequence_length(shape);
  void* out = core::tensor_handle_data(outputs[0]);
  switch (type.id()) {
    case core::element_code::f32: {
      const float start = first_value<float>(inputs[0]);
      const float step = first_value<float>(inputs[2]);
      // Each element is computed from its index instead of by repeated addition, so rounding
      // errors do not build up along the sequence.
      for (std::uint64_t i = 0; i < n; ++i)
        static_cast<float*>(out)[i] = static_cast<float>(i) * step + start;
      return true;
    }
    case core::element_code::f64: {
      const double start = first_value<double>(inputs[0]);
      const double step = first_value<double>(inputs[2]);
      for (std::uint64_t i = 0; i < n; ++i)
        static_cast<double*>(out)[i] = static_cast<double>(i) * step + start;
      return true;
    }
// One case per integer type; fill_wrapping gets the length, start and step read in exactly that
// type.
#define INFERIUM_SEQUENCE_INTEGER(code_constant, T)                                 \
  case code_constant:                                                               \
    fill_wrapping<T>(out, n, first_value<T>(inputs[0]), first_value<T>(inputs[2])); \
    return true;
      INFERIUM_SEQUENCE_INTEGER(core::element_code::i8, std::int8_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::i16, std::int16_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::i32, std::int32_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::i64, std::int64_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::u8, std::uint8_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::u16, std::uint16_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::u32, std::uint32_t)
      INFERIUM_SEQUENCE_INTEGER(core::element_code::u64, std::uint64_t)
#undef INFERIUM_SEQUENCE_INTEGER
    default:
      // Types without a case report false, and by then the output has already been given its
      // shape.
      return false;
  }
}

// Looks at the type of start alone, as validation holds all three inputs to one type.
bool arithmetic_sequence_op::has_evaluate() const {
  return core::numeric_element_codes::contains(input_element_type(0));
}

std::shared_ptr<arithmetic_sequence_op> make_arithmetic_sequence_op(const graph::output_port& start,
                                                                    const graph::output_port& stop,
                                                                    const graph::output_port& step) {
  return std::make_shared<arithmetic_sequence_op>(start, stop, step);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(arithmetic_sequence_op, inferium::ops::arithmetic_sequence_op)
