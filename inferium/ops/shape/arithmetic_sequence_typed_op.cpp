/*
 * Builds, validates and evaluates a sequence whose element type is an attribute of the node.
 * Validation checks the types and takes the output shape from the shared shape rule, without any
 * tensors to read. Evaluation runs the same rule again with the real input tensors, which fixes
 * the element count, then fills the output from start and step alone. Integer outputs go through
 * saturating conversions and a wrapping fill, f32 and f64 are computed from the element index, and
 * the remaining types are passed on to promoted evaluation.
 */
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"

#include <cmath>
#include <limits>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/arithmetic_sequence_fill.hpp"

namespace inferium::ops {

namespace {

bool number_type(core::element_type t) {
  return core::element_type_is_integral_number(t) || core::element_type_is_real(t);
}

// Truncation toward zero into a signed integer of T's range, saturating at its ends (the values
// reaching here are finite: shape inference rejects the others).
template <typename T>
T saturating_truncate(double v) {
  const double t = std::trunc(v);
  // Converting NaN to an integer is undefined in C++, and NaN would slip through both range
  // comparisons below.
  if (std::isnan(t)) return 0;
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // For 64-bit T the maximum rounds up to 2^63 as a double. The test must therefore include
  // equality, because 2^63 itself does not fit; the next lower double does.
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// Values below 2^63 truncate as signed 64-bit values (negative ones wrap), larger ones keep the
// top bit.
std::uint64_t to_unsigned_64(double v) {
  constexpr double two63 = 9223372036854775808.0;
  // Here -3.7 becomes -3 and is stored as 2^64 - 3, so adding a negative step modulo 2^64 still
  // counts down.
  if (v < two63) return static_cast<std::uint64_t>(saturating_truncate<std::int64_t>(v));
  if (v >= 2 * two63) return std::numeric_limits<std::uint64_t>::max();
  // Doubles in this range are multiples of 2048, so the subtraction is exact: 2^63 + 4096 leaves
  // 4096, and the top bit is put back afterwards.
  return static_cast<std::uint64_t>(v - two63) | (std::uint64_t{1} << 63);
}

}  // namespace

std::vector<core::partial_shape> arithmetic_sequence_typed_shape_infer(
    const arithmetic_sequence_typed_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  // Truncation follows the output type, not the input types. A zero step is allowed, so a step of
  // 0.5 with an integer output truncates to 0 and yields an empty sequence.
  return arithmetic_sequence_shape_infer(
      node, input_shapes, core::element_type_is_integral_number(node.get_output_element_type()), true,
      accessor);
}

arithmetic_sequence_typed_op::arithmetic_sequence_typed_op(const graph::output_port& start,
                                                           const graph::output_port& stop,
                                                           const graph::output_port& step,
                                                           core::element_type output_element_type)
    : op_base({start, stop, step}), output_element_type_(output_element_type) {
  // Validation reads the output element type, so it runs after the initializers have stored it.
  run_validation();
}

void arithmetic_sequence_typed_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, number_type(output_element_type_), "a sequence cannot be of element type ",
                      output_element_type_);
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "a sequence takes three inputs, not ", input_count());
  // The count check above guarantees that inputs 0 to 2 exist before they are touched here.
  for (std::uint64_t i = 0; i < 3; ++i) set_input_flag_a(i, true);
  for (std::uint64_t i = 0; i < 3; ++i) {
    INFERIUM_NODE_CHECK(*this, number_type(input_element_type(i)), "sequence input ", i,
                        " must be a number, not of element type ", input_element_type(i));
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // The accessor is empty because no tensors exist at this point; if start, stop or step stays
  // unknown, the output has one dimension of unknown length.
  set_output_type(0, output_element_type_,
                  arithmetic_sequence_typed_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

bool arithmetic_sequence_typed_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr arithmetic_sequence_typed_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_arithmetic_sequence_typed_op(inputs.at(0), inputs.at(1), inputs.at(2), output_element_type_);
}

bool arithmetic_sequence_typed_op::evaluate_on_host(graph::tensor_list& outputs,
                                                    const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a sequence writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 3, "a sequence reads exactly three input tensors");
  const vector_tensor_accessor accessor(inputs);
  // The accessor lets shape inference read the three inputs as constants, which it needs to arrive
  // at a fixed count. This also repeats the finite-value and length checks on the actual values.
  const core::static_shape shape = core::partial_shape_to_lengths(
      arithmetic_sequence_typed_shape_infer(*this, sequence_input_shapes(inputs), accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], shape);
  const std::uint64_t n = sequence_length(shape);
  auto first_double = [](const core::tensor_handle& t) {
    const std::vector<double> v =
        constant_data_as_double_values(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                                       core::tensor_handle_element_count(t));
    INFERIUM_CHECK(!v.empty(), "a sequence input holds no value");
    return v[0];
  };
  const double start = first_double(inputs[0]);
  // Stop is not read again, since its whole effect is already in n.
  const double step = first_double(inputs[2]);
  // The pointer is taken after the shape has been set, so that it belongs to the output in its
  // final size.
  void* out = core::tensor_handle_data(outputs[0]);
  // The tensor's own type selects the fill, while the count was rounded according to the node's
  // attribute, so both must be integral or both real for values and count to match.
  switch (core::tensor_handle_element_type(outputs[0]).id()) {
    case core::element_code::f32:
      for (std::uint64_t j = 0; j < n; ++j) {
        // Each element is computed from its index, not from its predecessor, so rounding errors do
        // not add up. With start 1 and step 0.5, element 3 is 3 * 0.5 + 1 = 2.5.
        static_cast<float*>(out)[j] =
            static_cast<float>(j) * static_cast<float>(step) + static_cast<float>(start);
      }
      return true;
    case core::element_code::f64:
      for (std::uint64_t j = 0; j < n; ++j)
        static_cast<double*>(out)[j] = static_cast<double>(j) * step + start;
      return true;
// T is the stored element type and W the signed type in which start and step are saturated. W must
// cover the range of T: a u32 start of 4000000000 would be clamped to 2147483647 in 32 bits, hence
// the 64-bit W for u32.
#define INFERIUM_SEQUENCE_TYPED(code_constant, T, W)                                       \
  case code_constant:                                                                      \
    fill_wrapping<T>(out, n, saturating_truncate<W>(start), saturating_truncate<W>(step)); \
    return true;
      INFERIUM_SEQUENCE_TYPED(core::element_code::i8, std::int8_t, std::int32_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::i16, std::int16_t, std::int32_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::i32, std::int32_t, std::int32_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::u8, std::uint8_t, std::int32_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::u16, std::uint16_t, std::int32_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::i64, std::int64_t, std::int64_t)
      INFERIUM_SEQUENCE_TYPED(core::element_code::u32, std::uint32_t, std::int64_t)
#undef INFERIUM_SEQUENCE_TYPED
    case core::element_code::u64:
      // No signed W covers all of u64, so start and step are converted as unsigned values here.
      fill_wrapping<std::uint64_t>(out, n, to_unsigned_64(start), to_unsigned_64(step));
      return true;
    default:
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

std::shared_ptr<arithmetic_sequence_typed_op> make_arithmetic_sequence_typed_op(
    const graph::output_port& start, const graph::output_port& stop, const graph::output_port& step,
    core::element_type type) {
  return std::make_shared<arithmetic_sequence_typed_op>(start, stop, step, type);
}

}  // namespace inferium::ops

// This stands outside the namespace, so the class is given by its full name.
INFERIUM_OP_DEFAULT_FACTORY(arithmetic_sequence_typed_op, inferium::ops::arithmetic_sequence_typed_op)
