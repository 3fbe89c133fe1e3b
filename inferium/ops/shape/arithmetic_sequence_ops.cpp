/*
 * Computes lengths and values for two kinds of arithmetic sequence node: one whose inputs and
 * output share an element type, and one whose output type is an attribute and whose inputs may be
 * of mixed number types. Both go through arithmetic_sequence_shape_infer, first at validation with
 * whatever constants are known and again at evaluation with the actual tensors. Evaluation sets
 * the output shape, takes the data pointer and writes the elements from start and step. The length
 * rule and the fill must round in the same way, or the count would not fit the values written.
 */
#include "inferium/ops/shape/arithmetic_sequence_ops.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/input_constant_readers.hpp"
#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

bool number_type(core::element_type t) {
  return core::element_type_is_integral_number(t) || core::element_type_is_real(t);
}

// Truncation toward zero into a signed integer of T's range, saturating at its ends (the values
// reaching here are finite: shape inference rejects the others).
template <typename T>
T saturating_truncate(double v) {
  // Truncating before the range tests lets a value such as 127.9 count as 127 for an 8-bit T.
  const double t = std::trunc(v);
  if (std::isnan(t)) return 0;
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // For 64-bit T the maximum is not representable as a double and rounds up to 2^63. Testing with
  // >= therefore catches 2^63 itself, which would be out of range for the cast below.
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// Values below 2^63 truncate as signed 64-bit values (negative ones wrap), larger ones keep the
// top bit.
std::uint64_t to_unsigned_64(double v) {
  constexpr double two63 = 9223372036854775808.0;
  // Going through the signed type gives negative values a defined result: -3.0 becomes -3 and then
  // 2^64 - 3, which as a step counts down by 3 in wrap-around arithmetic.
  if (v < two63) return static_cast<std::uint64_t>(saturating_truncate<std::int64_t>(v));
  if (v >= 2 * two63) return std::numeric_limits<std::uint64_t>::max();
  // Here the value lies from 2^63 up to but not including 2^64. Its lower part is converted on its
  // own and the top bit is put back: 2^63 + 2048 becomes 2048 with bit 63 set.
  return static_cast<std::uint64_t>(v - two63) | (std::uint64_t{1} << 63);
}

// out[0] = s, out[i + 1] = out[i] + d in T's wrap-around arithmetic (computed in unsigned form).
template <typename T, typename W>
void fill_wrapping(void* data, std::uint64_t n, W s, W d) {
  using U = std::make_unsigned_t<T>;
  // Narrowing to the unsigned form keeps the low bits, so a start of 300 written as an 8-bit
  // integer begins at 44.
  U v = static_cast<U>(s);
  const U step = static_cast<U>(d);
  for (std::uint64_t i = 0; i < n; ++i) {
    const T value = static_cast<T>(v);
    std::memcpy(static_cast<std::uint8_t*>(data) + i * sizeof(T), &value, sizeof(T));
    // The value is advanced once more after the last element, which may leave T's range. For int8
    // with start 120, stop 127 and step 5, the elements are 120 and 125, and the unused 130 would
    // overflow in signed form.
    v = static_cast<U>(v + step);
  }
}

// Reads the first element without requiring alignment and ignores any others. The caller has to
// make sure that T is the tensor's element type.
template <typename T>
T first_value(const core::tensor_handle& t) {
  INFERIUM_CHECK(core::tensor_handle_element_count(t) >= 1, "a sequence input holds no value");
  T v;
  std::memcpy(&v, core::tensor_handle_data(t), sizeof(T));
  return v;
}

std::vector<core::partial_shape> input_tensor_shapes(const graph::tensor_list& inputs) {
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  return shapes;
}

// The product of the lengths, which is 1 for a scalar shape and 0 as soon as one length is 0. For
// the one-dimensional shapes used here it is just the sequence length.
std::uint64_t element_count(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (std::uint64_t d : s) n *= d;
  return n;
}

}  // namespace

// Gives the one-dimensional output shape, with a definite length when start, stop and step are all
// known and an unknown one otherwise. Values are checked one at a time, so a bad constant is
// reported even while the other inputs are still unknown. The integral flag makes the count follow
// truncated values, and zero_step_allowed decides whether a zero step fails or gives an empty
// sequence.
std::vector<core::partial_shape> arithmetic_sequence_shape_infer(const graph::node_base& node,
                                                                 const std::vector<core::partial_shape>& input_shapes,
                                                                 bool integral, bool zero_step_allowed,
                                                                 const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, "");
  const char* names[3] = {"start", "stop", "step"};
  for (std::size_t i = 0; i < 3; ++i) {
    // An unknown rank is compatible with 0 and passes; a known rank other than 0 fails, even for a
    // one-element list.
    INFERIUM_NODE_CHECK(node,
                        core::dimension_compatible(core::partial_shape_rank(input_shapes[i]), core::dimension_from_length(0)),
                        "the ", names[i], " of a sequence must be a scalar");
  }
  optional_value_list<double> values[3];
  for (std::uint64_t i = 0; i < 3; ++i) {
    values[i] = input_constant_double_values(node, i, accessor);
    // An input without a known value is no error; it merely rules out a definite length further
    // down.
    if (!values[i].found) continue;
    INFERIUM_NODE_CHECK(node, values[i].values.size() == 1, "");
    const double v = values[i].values[0];
    // Infinite and NaN values are refused for all three inputs, because the arithmetic below
    // assumes finite numbers; the step alone is also tested against zero.
    if (i == 2 && !zero_step_allowed) {
      INFERIUM_NODE_CHECK(node, std::isfinite(v) && v != 0.0, "the step of a sequence must be finite and non-zero");
    } else {
      INFERIUM_NODE_CHECK(node, std::isfinite(v), "the ", names[i], " of a sequence must be finite");
    }
    // Truncation comes after the zero test. A step of 0.5 with an integral output therefore turns
    // into 0 here, and where zero steps are allowed it leads to an empty sequence.
    if (integral) values[i].values[0] = std::trunc(v);
  }
  if (values[0].found && values[1].found && values[2].found) {
    const double start = values[0].values[0];
    const double stop = values[1].values[0];
    const double step = values[2].values[0];
    std::uint64_t count = 0;
    // A zero step (allowed) gives the empty sequence; no division by zero is made.
    if (step != 0.0) {
      // A step pointing away from stop, or start equal to stop, gives no elements. Without this
      // the absolute values below would turn 5 to 0 with step 1 into five elements.
      const bool empty = (step > 0 && start >= stop) || (step < 0 && start <= stop);
      const double span = empty ? 0.0 : stop - start;
      // Rounding up counts a last partial step and leaves stop itself out: 1 to 10 by 4 gives
      // ceil(9 / 4) = 3 elements (1, 5, 9), and 5 to 0 by -2 gives ceil(5 / 2) = 3 (5, 3, 1). 0 to
      // 8 by 4 gives 2.
      const double quotient = std::ceil(std::fabs(span) / std::fabs(step));
      // Has to precede the conversion to an integer. A huge range or a tiny step can make the
      // quotient infinite, which fails here instead of reaching the cast.
      INFERIUM_NODE_CHECK(node, quotient <= static_cast<double>(arithmetic_sequence_max_length),
                          "a sequence of ", quotient, " elements is longer than ", arithmetic_sequence_max_length);
      count = static_cast<std::uint64_t>(quotient);
    }
    return {core::partial_shape_from_static_shape({count})};
  }
  core::dimension length;
  // Reached only when at least one value is unknown, so with start 0 and step 1 known it must be
  // stop that is missing.
  if (node.input_count() == 3 && values[2].found && values[2].values[0] == 1.0 && values[0].found &&
      values[0].values[0] == 0.0) {
    // 0, 1, ... stop - 1 is exactly as long as the stop value.
    const std::vector<core::symbol_ref>& symbols = node.input_descriptor(1).value_symbols();
    // The length stays unknown as a number but takes over the symbol of the stop value, which ties
    // it to other dimensions carrying the same symbol.
    if (!symbols.empty() && symbols[0] != nullptr) core::dimension_set_symbol(length, symbols[0]);
  }
  return {core::partial_shape_from_dimensions({length})};
}

std::vector<core::partial_shape> arithmetic_sequence_typed_shape_infer(
    const arithmetic_sequence_typed_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  // Whether values are truncated depends on the requested output type, not on the inputs: real
  // inputs 0.9, 3.5 and 1.9 with an i32 output count as 0, 3 and 1, giving 3 elements. A zero step
  // is accepted for this kind of node.
  return arithmetic_sequence_shape_infer(node, input_shapes,
                                         core::element_type_is_integral_number(node.get_output_element_type()), true,
                                         accessor);
}

arithmetic_sequence_op::arithmetic_sequence_op(const graph::output_port& start, const graph::output_port& stop,
                                               const graph::output_port& step)
    : op_base({start, stop, step}) {
  run_validation();
}

void arithmetic_sequence_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "a sequence takes three inputs, not ", input_count());
  // The dynamic type is the neutral start of the merge, so a single typed input is enough to
  // settle the type for all three.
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
  // No type is known yet, so neither the truncation rule nor a length can be settled. The output
  // is declared as one-dimensional and inference ends here.
  if (type == core::element_type_dynamic) {
    set_output_type(0, type, core::partial_shape_from_dimensions({core::dimension{}}));
    return;
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // Without tensors to read, inference can use only values it finds through the node itself, so
  // the length often stays unknown until evaluation.
  set_output_type(0, type,
                  arithmetic_sequence_shape_infer(*this, shapes, core::element_type_is_integral_number(input_element_type(0)),
                                                  false, empty_tensor_accessor())[0]);
}

graph::node_ptr arithmetic_sequence_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_arithmetic_sequence_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

bool arithmetic_sequence_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a sequence writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 3, "a sequence reads exactly three input tensors");
  const core::element_type type = core::tensor_handle_element_type(outputs[0]);
  // Start and step are read below as the output's C++ type, so every input must hold exactly that
  // type.
  for (const core::tensor_handle& t : inputs) {
    INFERIUM_CHECK(core::tensor_handle_element_type(t) == type, "sequence inputs and output differ in element type");
  }
  const vector_tensor_accessor accessor(inputs);
  // With the real tensors at hand all three values are found, so the shape is definite and can be
  // turned into plain lengths. Stop is used here and not again.
  const core::static_shape shape = core::partial_shape_to_lengths(arithmetic_sequence_shape_infer(
      *this, input_tensor_shapes(inputs), core::element_type_is_integral_number(input_element_type(0)), false,
      accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], shape);
  const std::uint64_t n = element_count(shape);
  void* out = core::tensor_handle_data(outputs[0]);
  switch (type.id()) {
    case core::element_code::f32: {
      const float start = first_value<float>(inputs[0]);
      const float step = first_value<float>(inputs[2]);
      // Multiplying by the index, rather than adding the step again and again, keeps rounding
      // errors from piling up.
      for (std::uint64_t i = 0; i < n; ++i) static_cast<float*>(out)[i] = static_cast<float>(i) * step + start;
      return true;
    }
    case core::element_code::f64: {
      const double start = first_value<double>(inputs[0]);
      const double step = first_value<double>(inputs[2]);
      for (std::uint64_t i = 0; i < n; ++i) static_cast<double*>(out)[i] = static_cast<double>(i) * step + start;
      return true;
    }
#define INFERIUM_SEQUENCE_INTEGER(code_constant, T)                                       \
  case code_constant:                                                              \
    fill_wrapping<T>(out, n, first_value<T>(inputs[0]), first_value<T>(inputs[2]));       \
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
      // Reports that no values were written for a type outside the cases above.
      return false;
  }
}

bool arithmetic_sequence_op::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::bf16:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::f64:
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

arithmetic_sequence_typed_op::arithmetic_sequence_typed_op(const graph::output_port& start,
                                                           const graph::output_port& stop,
                                                           const graph::output_port& step,
                                                           core::element_type output_element_type)
    : op_base({start, stop, step}), output_element_type_(output_element_type) {
  // Runs after output_element_type_ is stored, since validation checks that type and declares the
  // output with it.
  run_validation();
}

void arithmetic_sequence_typed_op::validate_node() {
  // The requested type is tested before the inputs because the shape rule and the output
  // declaration both depend on it. The inputs need only be numbers and are not merged with one
  // another.
  INFERIUM_NODE_CHECK(*this, number_type(output_element_type_), "a sequence cannot be of element type ",
                      output_element_type_);
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "a sequence takes three inputs, not ", input_count());
  for (std::uint64_t i = 0; i < 3; ++i) set_input_flag_a(i, true);
  for (std::uint64_t i = 0; i < 3; ++i) {
    INFERIUM_NODE_CHECK(*this, number_type(input_element_type(i)), "sequence input ", i,
                        " must be a number, not of element type ", input_element_type(i));
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, output_element_type_, arithmetic_sequence_typed_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

bool arithmetic_sequence_typed_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr arithmetic_sequence_typed_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The output type is an attribute that cannot be derived from the new inputs, so it has to be
  // handed on.
  return make_arithmetic_sequence_typed_op(inputs.at(0), inputs.at(1), inputs.at(2), output_element_type_);
}

bool arithmetic_sequence_typed_op::evaluate_on_host(graph::tensor_list& outputs,
                                                    const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a sequence writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 3, "a sequence reads exactly three input tensors");
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape shape =
      core::partial_shape_to_lengths(arithmetic_sequence_typed_shape_infer(*this, input_tensor_shapes(inputs), accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], shape);
  const std::uint64_t n = element_count(shape);
  // The inputs may each have a different element type, so they are brought to double first instead
  // of being read as the output's type.
  auto first_double = [](const core::tensor_handle& t) {
    const std::vector<double> v = constant_data_as_double_values(core::tensor_handle_element_type(t),
                                                                 core::tensor_handle_data(t),
                                                                 core::tensor_handle_element_count(t));
    // Tested on the converted list, as taking the first entry of an empty one would read out of
    // bounds.
    INFERIUM_CHECK(!v.empty(), "a sequence input holds no value");
    return v[0];
  };
  const double start = first_double(inputs[0]);
  const double step = first_double(inputs[2]);
  void* out = core::tensor_handle_data(outputs[0]);
  switch (core::tensor_handle_element_type(outputs[0]).id()) {
    case core::element_code::f32:
      for (std::uint64_t j = 0; j < n; ++j) {
        // Start and step are narrowed to float before the arithmetic, so the elements are computed
        // in float throughout.
        static_cast<float*>(out)[j] = static_cast<float>(j) * static_cast<float>(step) + static_cast<float>(start);
      }
      return true;
    case core::element_code::f64:
      for (std::uint64_t j = 0; j < n; ++j) static_cast<double*>(out)[j] = static_cast<double>(j) * step + start;
      return true;
// W is the type in which start and step saturate before they wrap into T. Truncation here goes
// toward zero just as in the length rule: start 0.9, stop 3.5 and step 1.9 as i32 give 3 elements,
// namely 0, 1 and 2.
#define INFERIUM_SEQUENCE_TYPED(code_constant, T, W)                                                   \
  case code_constant:                                                                           \
    fill_wrapping<T>(out, n, saturating_truncate<W>(start), saturating_truncate<W>(step));            \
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
      // No signed type covers the whole range of u64, so the conversion has its own function and
      // the fill takes unsigned values directly.
      fill_wrapping<std::uint64_t>(out, n, to_unsigned_64(start), to_unsigned_64(step));
      return true;
    default:
      // Output types without a case above are passed on together with an output that already has
      // its final shape.
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

std::shared_ptr<arithmetic_sequence_op> make_arithmetic_sequence_op(const graph::output_port& start,
                                                                    const graph::output_port& stop,
                                                                    const graph::output_port& step) {
  return std::make_shared<arithmetic_sequence_op>(start, stop, step);
}

std::shared_ptr<arithmetic_sequence_typed_op> make_arithmetic_sequence_typed_op(const graph::output_port& start,
                                                                                const graph::output_port& stop,
                                                                                const graph::output_port& step,
                                                                                core::element_type type) {
  // Clones come through here too, so they run the same constructor and validation as new nodes.
  return std::make_shared<arithmetic_sequence_typed_op>(start, stop, step, type);
}

}  // namespace inferium::ops

// Stands outside the namespace, so the classes are given by their full names.
INFERIUM_OP_DEFAULT_FACTORY(arithmetic_sequence_op, inferium::ops::arithmetic_sequence_op)
INFERIUM_OP_DEFAULT_FACTORY(arithmetic_sequence_typed_op, inferium::ops::arithmetic_sequence_typed_op)
