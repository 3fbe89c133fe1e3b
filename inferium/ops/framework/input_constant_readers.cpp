/*
 * Turns element buffers into lists of float, double or signed 64-bit values and reads operator
 * inputs through the same conversions. The float and double paths meet in one switch over the
 * element type, run once for a whole buffer or repeatedly for fixed-size chunks, while the signed
 * 64-bit lists come from the graph library's converter. The input readers ask the accessor first
 * and turn to the graph when it gives no tensor: to a constant producer for plain values, to the
 * lower and upper bound tensors for intervals. No state is kept between calls.
 */
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/value_chunks.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"

namespace inferium::ops {

namespace {

constexpr const char* null_data_message = "constant data to convert has no buffer";

// Copies the bytes of element i rather than dereferencing a cast pointer, since the buffer is
// untyped and nothing here guarantees that it is aligned for T.
template <typename T>
T load(const void* data, std::uint64_t i) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

// Value i of packed 4-bit data: the even element in the low nibble; signed 4-bit sign-extends.
std::int32_t nibble_at(const void* data, std::uint64_t i, bool is_signed) {
  const std::uint8_t byte = static_cast<const std::uint8_t*>(data)[i / 2];
  // For the byte 0x2F, element 0 is 15, or 15 - 16 = -1 when signed, and element 1 is 2.
  const std::int32_t n = (i % 2 == 0) ? (byte & 0x0f) : (byte >> 4);
  return (is_signed && n >= 8) ? n - 16 : n;
}

// Converts elements first .. first + count - 1 into R (float or double, or a 64-bit integer for
// integer elements) through the widest exact path of their type, into `out`.
template <typename R>
void decode_into(core::element_type type, const void* data, std::uint64_t first, std::uint64_t count,
                 R* out) {
  INFERIUM_CHECK(data != nullptr, null_data_message);
  // `read` gets the index within the whole buffer while `out` is filled from 0, so a run that
  // starts at an odd 4-bit element still begins with a high nibble. The cast to R is where
  // precision can be lost: the i32 value 16777217 becomes 16777216 as a float but stays exact as a
  // double.
  auto each = [&](auto read) {
    for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<R>(read(first + i));
  };
  switch (type.id()) {
    case core::element_code::bf16:
      each([&](std::uint64_t i) { return core::bf16_to_f32(load<std::uint16_t>(data, i)); });
      break;
    case core::element_code::f16:
      each([&](std::uint64_t i) { return core::f16_to_f32(load<std::uint16_t>(data, i)); });
      break;
    case core::element_code::f32:
      each([&](std::uint64_t i) { return load<float>(data, i); });
      break;
    case core::element_code::f64:
      each([&](std::uint64_t i) { return load<double>(data, i); });
      break;
    case core::element_code::i4:
      each([&](std::uint64_t i) { return nibble_at(data, i, true); });
      break;
    case core::element_code::u4:
    case core::element_code::nf4:
      each([&](std::uint64_t i) { return nibble_at(data, i, false); });
      break;
    case core::element_code::i8:
      each([&](std::uint64_t i) { return load<std::int8_t>(data, i); });
      break;
    case core::element_code::i16:
      each([&](std::uint64_t i) { return load<std::int16_t>(data, i); });
      break;
    case core::element_code::i32:
      each([&](std::uint64_t i) { return load<std::int32_t>(data, i); });
      break;
    case core::element_code::i64:
      each([&](std::uint64_t i) { return load<std::int64_t>(data, i); });
      break;
    case core::element_code::u8:
      each([&](std::uint64_t i) { return load<std::uint8_t>(data, i); });
      break;
    case core::element_code::u16:
      each([&](std::uint64_t i) { return load<std::uint16_t>(data, i); });
      break;
    case core::element_code::u32:
      each([&](std::uint64_t i) { return load<std::uint32_t>(data, i); });
      break;
    case core::element_code::u64:
      each([&](std::uint64_t i) { return load<std::uint64_t>(data, i); });
      break;
    // The type is examined before the loop over elements, so an unsupported type fails here even
    // when `count` is 0 and before `out` is written.
    default:
      INFERIUM_THROW("element type ", type, " has no conversion to a floating-point value");
  }
}

// Decodes into a separate vector before touching `out`, so an unsupported type throws with `out`
// unchanged and the elements behind the insertion point are moved only once.
template <typename R>
void convert_into(core::element_type type, const void* data, std::uint64_t count, std::vector<R>& out,
                  std::size_t position) {
  INFERIUM_CHECK(data != nullptr, null_data_message);
  std::vector<R> converted(count);
  decode_into(type, data, 0, count, converted.data());
  // A position past the end is cut to the current size, which keeps the iterator valid and
  // appends: position 10 in a list of 3 inserts at 3.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(position, out.size())), converted.begin(),
             converted.end());
}

// The constant feeding input i, or null.
std::shared_ptr<graph::constant_node> constant_source(const graph::node_base& node, std::uint64_t i) {
  if (i >= node.input_count()) return nullptr;
  return graph::cast_to_constant(node.input_source_node(i));
}

// The shared lookup behind the typed input readers; `convert` takes (type, data, count) and
// returns the list. A tensor from the accessor wins over a constant in the graph, and the accessor
// is asked even for an index the node does not have. `found` is set apart from the list because a
// value with zero elements is found and empty, which callers must not take for an unknown value.
template <typename R, typename Convert>
optional_value_list<R> read_input(const graph::node_base& node, std::uint64_t i,
                                  const tensor_accessor& accessor, Convert convert) {
  optional_value_list<R> result;
  const core::tensor_handle t = accessor(i);
  if (core::handle_is_set(t)) {
    result.values = convert(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                            core::tensor_handle_element_count(t));
    result.found = true;
    return result;
  }
  if (std::shared_ptr<graph::constant_node> c = constant_source(node, i)) {
    result.values = convert(c->single_output_element_type(), c->data(), c->element_count());
    result.found = true;
  }
  return result;
}

// A 32-bit bound tensor cannot hold the 64-bit markers for unlimited, so its own extremes stand
// for them: 2147483647 becomes 9223372036854775807, while 2147483646 stays a real bound. Values
// from other element types pass through, since there 2147483647 is an ordinary number.
std::int64_t widen_marker(std::int64_t v, bool from_i32) {
  if (!from_i32) return v;
  if (v == std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int64_t>::min();
  if (v == std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return v;
}

}  // namespace

std::vector<float> constant_data_as_float_values(core::element_type type, const void* data,
                                                 std::uint64_t count) {
  std::vector<float> values;
  append_values_as_float(type, data, count, values, 0);
  return values;
}

void append_values_as_float(core::element_type type, const void* data, std::uint64_t count,
                            std::vector<float>& values, std::size_t position) {
  convert_into<float>(type, data, count, values, position);
}

std::vector<double> constant_data_as_double_values(core::element_type type, const void* data,
                                                   std::uint64_t count) {
  std::vector<double> values;
  convert_into<double>(type, data, count, values, 0);
  return values;
}

// Decodes through one stack buffer, so memory use does not grow with `count`. The buffer is
// overwritten by the next chunk, so `visit` must not keep the pointer. The last chunk may be
// shorter: a chunk length of 4 would split 10 elements into 4, 4 and 2. The result is false as
// soon as `visit` returns false, and true for an empty run, where neither the data nor the element
// type is used.
template <typename R>
bool visit_values_in_chunks(core::element_type type, const void* data, std::uint64_t count,
                            const std::function<bool(const R*, std::uint64_t)>& visit) {
  INFERIUM_CHECK(data != nullptr || count == 0, null_data_message);
  R chunk[value_chunk_length];
  for (std::uint64_t first = 0; first < count; first += value_chunk_length) {
    const std::uint64_t n = std::min<std::uint64_t>(value_chunk_length, count - first);
    decode_into(type, data, first, n, chunk);
    if (!visit(chunk, n)) return false;
  }
  return true;
}

// The template body is in this source file, so other sources can link only against the
// instantiations listed here; a further R needs its own line.
template bool visit_values_in_chunks(core::element_type, const void*, std::uint64_t,
                                     const std::function<bool(const double*, std::uint64_t)>&);
template bool visit_values_in_chunks(core::element_type, const void*, std::uint64_t,
                                     const std::function<bool(const float*, std::uint64_t)>&);
template bool visit_values_in_chunks(core::element_type, const void*, std::uint64_t,
                                     const std::function<bool(const std::int64_t*, std::uint64_t)>&);
// With this R negative elements wrap: an i8 of -1 arrives as 2^64 - 1.
template bool visit_values_in_chunks(core::element_type, const void*, std::uint64_t,
                                     const std::function<bool(const std::uint64_t*, std::uint64_t)>&);

std::vector<float> tensor_float_values(const core::tensor_handle& tensor) {
  return constant_data_as_float_values(core::tensor_handle_element_type(tensor),
                                       core::tensor_handle_data(tensor),
                                       core::tensor_handle_element_count(tensor));
}

// Uses the graph library's converter, not the switch above, so its rules for floats that are out
// of range differ from a plain cast.
std::vector<std::int64_t> tensor_int64_values(const core::tensor_handle& tensor) {
  return graph::values_as_int64(core::tensor_handle_element_type(tensor), core::tensor_handle_data(tensor),
                                core::tensor_handle_element_count(tensor));
}

optional_value_list<std::int64_t> input_constant_values(const graph::node_base& node, std::uint64_t i,
                                                        const tensor_accessor& accessor) {
  return read_input<std::int64_t>(node, i, accessor, graph::values_as_int64);
}

optional_value_list<float> input_constant_float_values(const graph::node_base& node, std::uint64_t i,
                                                       const tensor_accessor& accessor) {
  return read_input<float>(node, i, accessor, constant_data_as_float_values);
}

optional_value_list<double> input_constant_double_values(const graph::node_base& node, std::uint64_t i,
                                                         const tensor_accessor& accessor) {
  return read_input<double>(node, i, accessor, constant_data_as_double_values);
}

// A tensor from the accessor is an exact value and gives intervals of zero width; otherwise the
// bounds stored for the producing output are used. A constant producer gets no lookup of its own
// here.
optional_bound_list input_bounds_as_partial_shape(const graph::node_base& node, std::uint64_t i,
                                                  const tensor_accessor& accessor) {
  optional_bound_list result;
  const core::tensor_handle t = accessor(i);
  if (core::handle_is_set(t)) {
    const bool from_i32 = core::tensor_handle_element_type(t) == core::element_type_i32;
    const std::vector<std::int64_t> values = tensor_int64_values(t);
    result.values.reserve(values.size());
    for (std::int64_t v : values) {
      const std::int64_t w = widen_marker(v, from_i32);
      result.values.push_back({w, w});
    }
    result.found = true;
    return result;
  }
  // Must come before `input_source(i)`, which needs an existing input; the accessor above may be
  // asked about any index.
  if (i >= node.input_count()) return result;
  const graph::output_bounds bounds = graph::output_bounds_copy(node.input_source(i));
  // One bound alone does not make an interval, so a missing side means not found.
  if (!core::handle_is_set(bounds.lower) || !core::handle_is_set(bounds.upper)) return result;
  const bool from_i32 = core::tensor_handle_element_type(bounds.lower) == core::element_type_i32;
  const std::vector<std::int64_t> lower = tensor_int64_values(bounds.lower);
  const std::vector<std::int64_t> upper = tensor_int64_values(bounds.upper);
  // The loop below pairs the bounds by index over the length of `lower`, so a shorter `upper`
  // would be read past its end.
  INFERIUM_CHECK(lower.size() == upper.size(), "the two bound tensors of one value differ in element count");
  result.values.reserve(lower.size());
  for (std::size_t k = 0; k < lower.size(); ++k) {
    // For i32 bounds 1 and 2147483647 the pair becomes 1 and the largest 64-bit value, meaning at
    // least 1 with no upper limit.
    result.values.push_back({widen_marker(lower[k], from_i32), widen_marker(upper[k], from_i32)});
  }
  result.found = true;
  return result;
}

core::tensor_handle logical_or_of_boolean_tensors(const core::tensor_handle& a,
                                                  const core::tensor_handle& b) {
  if (!core::handle_is_set(a) || !core::handle_is_set(b)) return {};
  // The two input nodes carry only element types and shapes. They exist so that the operator can
  // check the types and work out the broadcast shape, for example {2, 1} with {3} giving {2, 3};
  // the data go in at the evaluation.
  auto first =
      graph::make_graph_input_node(core::tensor_handle_element_type(a),
                                   core::partial_shape_from_static_shape(core::tensor_handle_shape(a)));
  auto second =
      graph::make_graph_input_node(core::tensor_handle_element_type(b),
                                   core::partial_shape_from_static_shape(core::tensor_handle_shape(b)));
  logical_or_op node(first->output_port(0), second->output_port(0),
                     core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  // The shape has to come from the node, because neither operand need have the broadcast shape.
  core::tensor_handle result = core::tensor_handle_allocate(
      core::tensor_handle_element_type(a), node.output_static_shape(0), core::make_default_allocator());
  graph::tensor_list outputs{result};
  node.evaluate_on_host(outputs, {a, b});
  return outputs[0];
}

}  // namespace inferium::ops
