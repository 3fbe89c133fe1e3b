/*
 * Recognises constant and shape-of nodes, reads tensor data as 64-bit integers, checks and
 * normalizes axes, and writes pieces of messages. Axes held in a tensor pass through a fixed
 * chain: tensor_values_as_int64 converts the elements, check_axes_in_range rejects those outside
 * the rank, and only then does normalization replace them. Apart from the type records, which are
 * built once and kept, the functions here hold no state between calls.
 */
#include "inferium/graph/node_utils.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "inferium/core/float16.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/numeric_casts.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/packed_elements.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::graph {

namespace {

constexpr const char* null_data_message = "Values cannot be read from a null data pointer";
constexpr const char* unsupported_type_message =
    "Values of this element type cannot be read as 64-bit integers: ";
constexpr const char* axis_condition = "axis lies within the rank";
// The axis message: text of 5 characters, the axis, text of 31 characters, the range's ends.
constexpr const char* axis_text_5 = "Axis ";
constexpr const char* axis_text_31 = " lies outside the valid range [";
constexpr const char* axis_separator = ", ";
constexpr const char* axis_close = "].";

// Saturating conversion of 32- and 64-bit floats: at or above 2^63, and NaN, the largest value;
// below -2^63 the smallest.
std::int64_t saturate_to_int64(double v) {
  // Written as a negated < so that NaN, for which the comparison is false, lands here too. The
  // limit is 2^63 because 2^63 - 1 has no exact double; -2^63 does have one and passes through the
  // cast unchanged.
  if (!(v < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// S is the stored type and convert turns one stored value into 64 bits. The loop is bounded by
// out.size(), so the caller must size the vector to the element count beforehand, and data must
// hold at least that many values of S.
template <typename S, typename F>
void read_all(std::vector<std::int64_t>& out, const void* data, F convert) {
  for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = convert(unaligned_load<S>(data, i));
}

// The empty shape makes a scalar, which has room for exactly one element. T is an unsigned type as
// wide as the element's storage, so the bit pattern is copied as it stands, without numeric
// conversion.
template <typename T>
core::tensor_handle one_value_tensor(core::element_type type, T bits) {
  core::tensor_handle tensor = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(tensor, type), &bits, sizeof(T));
  return tensor;
}

core::tensor_handle limit_tensor(core::element_type type, bool largest) {
  switch (type.id()) {
    case core::element_code::boolean:
    case core::element_code::i8:
      return one_value_tensor<std::uint8_t>(type, largest ? 0x7F : 0x80);
    case core::element_code::bf16:
      return one_value_tensor<std::uint16_t>(type, largest ? 0x7F7F : 0x007F);
    case core::element_code::f16:
      return one_value_tensor<std::uint16_t>(type, largest ? 0x7BFF : 0x0200);
    case core::element_code::f32:
      return one_value_tensor<std::uint32_t>(type, largest ? 0x7F7FFFFFu : 0x00800000u);
    case core::element_code::f64:
      return one_value_tensor<std::uint64_t>(type, largest ? 0x7FEFFFFFFFFFFFFFull : 0x0010000000000000ull);
    // Signed integers are given as two's complement patterns: for i16, 0x7FFF is 32767 and 0x8000
    // is -32768.
    case core::element_code::i16:
      return one_value_tensor<std::uint16_t>(type, largest ? 0x7FFF : 0x8000);
    case core::element_code::i32:
      return one_value_tensor<std::uint32_t>(type, largest ? 0x7FFFFFFFu : 0x80000000u);
    case core::element_code::i64:
      return one_value_tensor<std::uint64_t>(type, largest ? 0x7FFFFFFFFFFFFFFFull : 0x8000000000000000ull);
    case core::element_code::u1:
      // One bit, stored in the top bit of the byte: 1 is the largest value, 0 the smallest.
      return one_value_tensor<std::uint8_t>(type, largest ? 0x80 : 0x00);
    case core::element_code::u8:
      return one_value_tensor<std::uint8_t>(type, largest ? 0xFF : 0);
    case core::element_code::u16:
      return one_value_tensor<std::uint16_t>(type, largest ? 0xFFFF : 0);
    case core::element_code::u32:
      return one_value_tensor<std::uint32_t>(type, largest ? 0xFFFFFFFFu : 0);
    case core::element_code::u64:
      return one_value_tensor<std::uint64_t>(type, largest ? ~std::uint64_t{0} : 0);
    default:
      // Element types without a case, such as i4 and u4, give a default-constructed handle instead
      // of an error, so callers have to be ready for one.
      return core::tensor_handle();
  }
}

}  // namespace

// Class tests.

std::shared_ptr<constant_node> cast_to_constant(const node_ptr& node) {
  // The static cast is valid only because the type record was tested first. Null and non-constant
  // nodes both give null; otherwise the result shares ownership with the argument.
  if (!is_constant_node(node)) return nullptr;
  return std::static_pointer_cast<constant_node>(node);
}

bool is_constant_node(const node_ptr& node) {
  return node != nullptr && node->node_type_info().is_castable(constant_node::type_info());
}

// A function-local static is initialized once, on the first call, even when several threads arrive
// together. get_hash() is called before the record becomes const.
const core::type_info_record& shape_of_op_type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("shape_of", "opset3", &common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

bool is_shape_of_op(const node_ptr& node) {
  return node != nullptr && node->node_type_info().is_castable(shape_of_op_type_info());
}

std::shared_ptr<constant_node> constant_from_source(const const_output_port& port) {
  if (port.empty()) return nullptr;
  // The port's node is shared as read-only; constants are never changed through this result.
  const node_ptr node = std::const_pointer_cast<node_base>(port.node_shared());
  // An existing constant is returned as the node itself, not as a copy, so it is still the one in
  // the graph.
  if (auto constant = cast_to_constant(node)) return constant;
  // A value that is known without a constant node is wrapped in a new node on each call. Two calls
  // for the same port then return different pointers, so such results must be compared by content.
  if (graph::output_value_is_known(port))
    return std::make_shared<constant_node>(port.descriptor().upper_value());
  return nullptr;
}

bool constants_equal_as_text(const node_ptr& a, const node_ptr& b) {
  const auto* ca = dynamic_cast<const constant_node*>(a.get());
  const auto* cb = dynamic_cast<const constant_node*>(b.get());
  // A null or non-constant node on either side gives false, even when both pointers are the same.
  // Past this point only the value texts count: element type and shape are not compared directly.
  if (ca == nullptr || cb == nullptr) return false;
  return constant_values_as_strings(*ca) == constant_values_as_strings(*cb);
}

// Values.

std::vector<std::int64_t> values_as_int64(core::element_type type, const void* data, std::uint64_t count) {
  // The pointer is tested before the count matters, so null is refused even for zero elements.
  INFERIUM_CHECK(data != nullptr, null_data_message);
  std::vector<std::int64_t> out(count);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  switch (type.id()) {
    case core::element_code::bf16:
      // The 16-bit floats are loaded as raw bits and widened to f32 before the fraction is
      // dropped; reading the bits as an integer would give unrelated numbers.
      read_all<std::uint16_t>(out, data,
                              [](std::uint16_t v) { return truncate_to_int64(core::bf16_to_f32(v)); });
      break;
    case core::element_code::f16:
      read_all<std::uint16_t>(out, data,
                              [](std::uint16_t v) { return truncate_to_int64(core::f16_to_f32(v)); });
      break;
    case core::element_code::f32:
      // A float widens to double without loss, so one saturating routine serves both widths.
      // Fractions are cut toward zero: 2.7 gives 2, -2.7 gives -2, and 1e30 gives the largest
      // 64-bit integer.
      read_all<float>(out, data, [](float v) { return saturate_to_int64(v); });
      break;
    case core::element_code::f64:
      read_all<double>(out, data, [](double v) { return saturate_to_int64(v); });
      break;
    case core::element_code::i8:
      read_all<std::int8_t>(out, data, [](std::int8_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::i16:
      read_all<std::int16_t>(out, data, [](std::int16_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::i32:
      read_all<std::int32_t>(out, data, [](std::int32_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::i64:
      read_all<std::int64_t>(out, data, [](std::int64_t v) { return v; });
      break;
    case core::element_code::u8:
      read_all<std::uint8_t>(out, data, [](std::uint8_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::u16:
      read_all<std::uint16_t>(out, data, [](std::uint16_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::u32:
      read_all<std::uint32_t>(out, data, [](std::uint32_t v) { return std::int64_t{v}; });
      break;
    case core::element_code::u64:
      // Values from 2^63 up wrap to negative numbers instead of saturating as the f32 and f64
      // cases do: 2^64 - 1 becomes -1.
      read_all<std::uint64_t>(out, data, [](std::uint64_t v) { return static_cast<std::int64_t>(v); });
      break;
    case core::element_code::i4:
      // Packed two to a byte: reading a byte per element would run past the data.
      for (std::uint64_t i = 0; i < count; ++i) {
        // The field arrives as an unsigned number from 0 to 15 and gets its sign here: 15 becomes
        // -1, 8 becomes -8, and 7 stays 7.
        const std::int64_t nibble = packed_field_get<4>(bytes, i);
        out[i] = nibble >= 8 ? nibble - 16 : nibble;
      }
      break;
    case core::element_code::u4:
    case core::element_code::nf4:
      // For nf4 this yields the raw 4-bit codes, 0 to 15, not the numbers that the codes
      // represent.
      for (std::uint64_t i = 0; i < count; ++i) out[i] = packed_field_get<4>(bytes, i);
      break;
    default:
      // Types without a case end here, among them boolean and u1, so a tensor of flags cannot be
      // read through this function.
      INFERIUM_THROW(unsupported_type_message, type);
  }
  return out;
}

// The type is taken from the tensor itself and used both to request the data and to decode it, so
// the two cannot disagree.
std::vector<std::int64_t> tensor_values_as_int64(const core::tensor_handle& tensor) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  return values_as_int64(type, core::tensor_handle_data(tensor, type),
                         core::tensor_handle_element_count(tensor));
}

core::tensor_handle element_type_max_value_tensor(core::element_type type) {
  return limit_tensor(type, true);
}

core::tensor_handle element_type_min_value_tensor(core::element_type type) {
  return limit_tensor(type, false);
}

// Axes.

bool axis_in_range(std::int64_t axis, std::int64_t rank) {
  // Axis 0 is accepted whatever the rank, which matters for a scalar: with rank 0 the second
  // condition has no solution. For rank 4 the range is -4 to 3.
  return axis == 0 || (-rank <= axis && axis < rank);
}

void check_axis_in_range(std::int64_t axis, const core::dimension& rank, const node_base* node) {
  const std::int64_t r = core::dimension_length(rank);
  if (axis_in_range(axis, r)) return;
  // For axis 5 and rank 4 the ends are -4 and 3. With rank 0, r - 1 would be -1; std::max raises
  // it to 0, which agrees with axis 0 being valid there.
  const std::string message = core::message_parts(axis_text_5, axis, axis_text_31, -r, axis_separator,
                                                  std::max<std::int64_t>(r - 1, 0), axis_close);
  // The node serves only the error report and may be null; the failure is then raised with an
  // empty context.
  if (node != nullptr) check_failure_with_node(__FILE__, __LINE__, axis_condition, *node, message);
  core::throw_check_failure(__FILE__, __LINE__, axis_condition, core::empty_error_context, message);
}

void check_axes_in_range(const std::vector<std::int64_t>& axes, const core::dimension& rank,
                         const node_base* node) {
  // Axes are checked in list order, so the error names the first bad one. An empty list passes.
  for (std::int64_t axis : axes) check_axis_in_range(axis, rank, node);
}

// Normalization runs only on an axis that has passed the check. With rank 4, axis -1 counts from
// the end and means 3.
std::int64_t normalize_axis_checked(std::int64_t axis, const core::dimension& rank, const node_base* node) {
  check_axis_in_range(axis, rank, node);
  return normalize_axis_value(axis, core::dimension_length(rank));
}

void normalize_axes_checked(std::vector<std::int64_t>& axes, const core::dimension& rank,
                            const node_base* node) {
  // The whole list is checked before the first element is changed, so a failed check leaves the
  // caller's vector as it was.
  check_axes_in_range(axes, rank, node);
  const std::int64_t r = core::dimension_length(rank);
  for (std::int64_t& axis : axes) axis = normalize_axis_value(axis, r);
}

std::vector<std::int64_t> normalize_axes_from_tensor(const core::tensor_handle& tensor,
                                                     const core::dimension& rank, const node_base* node) {
  std::vector<std::int64_t> axes = tensor_values_as_int64(tensor);
  normalize_axes_checked(axes, rank, node);
  return axes;
}

// Duplicates vanish after normalization, not before: with rank 4, the axes {-1, 3} give the single
// entry 3. The cast to unsigned relies on normalization having removed negative values. The set
// also sorts the axes, so their order in the tensor is lost.
std::set<std::uint64_t> normalized_axis_set_from_tensor(const core::tensor_handle& tensor,
                                                        const core::dimension& rank, const node_base* node) {
  std::set<std::uint64_t> set;
  for (std::int64_t axis : normalize_axes_from_tensor(tensor, rank, node))
    set.insert(static_cast<std::uint64_t>(axis));
  return set;
}

bool axes_unique_and_below(const std::vector<std::int64_t>& values, std::int64_t n) {
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t v : values) {
    // insert reports false in second for a value already seen. With n = 3, {2, 0} passes, {0, 0}
    // fails as a repeat and {3} fails the range test. An empty list passes for any n.
    if (v < 0 || v >= n || !seen.insert(v).second) return false;
  }
  return true;
}

// Only exact repeats are found, with no notion of rank: -1 and 3 count as different even where
// they name the same axis, so axes should be normalized before this test.
bool values_unique(const std::vector<std::int64_t>& values) {
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t v : values) {
    if (!seen.insert(v).second) return false;
  }
  return true;
}

std::int64_t clamp_value(std::int64_t v, std::int64_t low, std::int64_t high) {
  // The upper limit is applied last and wins if the limits cross: v = 5 with low 8 and high 3
  // gives 3. std::clamp leaves that case undefined.
  const std::int64_t raised = std::max(v, low);
  return raised > high ? high : raised;
}

void append_descending_indices(std::vector<std::int64_t>& values, std::int64_t count) {
  // Existing elements stay in front: count 3 appends 2, 1, 0. The index must be signed for the
  // loop to end after 0; a zero or negative count appends nothing.
  for (std::int64_t i = count - 1; i >= 0; --i) values.push_back(i);
}

// One compatible entry is enough, and an empty list gives false.
bool shape_has_compatible_dimension(const core::dimension& d, const std::vector<core::dimension>& dims) {
  return std::any_of(dims.begin(), dims.end(),
                     [&](const core::dimension& x) { return core::dimension_compatible(x, d); });
}

std::vector<core::partial_shape> node_input_partial_shapes(const node_base& node) {
  std::vector<core::partial_shape> shapes;
  shapes.reserve(node.input_count());
  // One shape is stored per input, in order, so position i in the result belongs to input i.
  for (std::uint64_t i = 0; i < node.input_count(); ++i) shapes.push_back(node.input_partial_shape(i));
  return shapes;
}

// Message writers.

std::ostream& stream_text_element_type_pair_text(std::ostream& out, const char* a, core::element_type t1,
                                                 const char* b, core::element_type t2, const char* c) {
  out << a;
  core::element_type_print(out, t1);
  out << b;
  core::element_type_print(out, t2);
  return out << c;
}

// Returning the stream lets a caller keep writing to it. The text arguments are streamed as C
// strings, so they must not be null.
std::ostream& stream_text_element_type_pair(std::ostream& out, const char* a, core::element_type t1,
                                            const char* b, core::element_type t2) {
  out << a;
  core::element_type_print(out, t1);
  out << b;
  return core::element_type_print(out, t2);
}

std::ostream& stream_element_type_pair_text(std::ostream& out, core::element_type t1, const char* a,
                                            core::element_type t2, const char* b) {
  core::element_type_print(out, t1);
  out << a;
  core::element_type_print(out, t2);
  return out << b;
}

std::ostream& stream_text_uint_list_text_shape(std::ostream& out, const char* a,
                                               const std::vector<std::uint64_t>& list, const char* b,
                                               const core::static_shape& shape) {
  out << a;
  core::print_uint64_list(out, list);
  out << b;
  return core::shape_print(out, shape);
}

std::ostream& stream_text_shape(std::ostream& out, const char* a, const core::static_shape& shape) {
  out << a;
  return core::shape_print(out, shape);
}

std::ostream& stream_text_shape_text(std::ostream& out, const char* a, const core::static_shape& shape,
                                     const char* b) {
  out << a;
  core::shape_print(out, shape);
  return out << b;
}

// The number is written with <<, so it follows the stream's current formatting: a stream left in
// hexadecimal mode would print 16 as 10.
std::ostream& stream_text_shape_text_number_text(std::ostream& out, const char* a,
                                                 const core::static_shape& shape, const char* b,
                                                 std::uint64_t number, const char* c) {
  out << a;
  core::shape_print(out, shape);
  return out << b << number << c;
}

}  // namespace inferium::graph
