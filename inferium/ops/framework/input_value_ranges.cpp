/*
 * Reads integers out of typed buffers under a range check and builds partial shapes from operator
 * inputs with them. One switch over the element type loads each element and hands it to the float,
 * signed or unsigned check, which either raises an error naming the value and the range or returns
 * the value as a signed 64-bit integer. The shape reader tries the accessor's tensor, then a
 * constant producer, then the bounds of the producing output, and gives no shape when all three
 * fail.
 */
#include "inferium/ops/framework/input_value_ranges.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/port_bounds_shape.hpp"

namespace inferium::ops {

namespace {

constexpr const char* outside_range_text = "Value ";
constexpr const char* range_open_text = " is outside the accepted range [";
constexpr const char* range_separator_text = ", ";
constexpr const char* range_close_text = "]";
constexpr const char* no_data_message = "The tensor or constant that holds the input's value has no data";
constexpr const char* reader_name = "the integer value reader";

// Takes the value in its own type, so the message shows it as it was before conversion, such as
// 3.5 and not 3. The check on a constant false is expected to throw; the line after it tells the
// compiler that control never returns, as `[[noreturn]]` promises.
[[noreturn]] void raise_outside_range(const auto& value, const value_range& range) {
  INFERIUM_CHECK(false, outside_range_text, value, range_open_text, range.minimum, range_separator_text,
                 range.maximum, range_close_text);
  __builtin_unreachable();
}

// f32 or f64 values: the range bounds in the float type; NaN compares false and so is outside.
template <typename F>
std::int64_t checked_float(F v, const value_range& range) {
  const F low = static_cast<F>(range.minimum);
  const F high = static_cast<F>(range.maximum);
  // The test runs before truncation, so with the range [0, 3] a value of 2.9 gives 2, but 3.5 and
  // -0.5 are refused. The negated form is what catches NaN: `v < low || v > high` would be false
  // for it and let it through.
  if (!(low <= v && v <= high)) raise_outside_range(v, range);
  // The bounds in F may round up to 2^63, which no signed 64-bit value holds.
  constexpr F two_to_63 = static_cast<F>(9223372036854775808.0);
  // With the largest signed 64-bit maximum, `high` is 2^63 in either float type, so v = 2^63
  // passes the test above. Casting it would be undefined behaviour, hence the fixed result. The
  // low end needs no such case because -2^63 is exact in both types.
  if (v >= two_to_63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(v));
}

std::int64_t checked_signed(std::int64_t v, const value_range& range) {
  if (v < range.minimum || v > range.maximum) raise_outside_range(v, range);
  return v;
}

// Compares in the unsigned domain, so each bound is cast only once it is known not to be negative;
// a minimum of -1 cast directly would become 2^64 - 1 and refuse nearly everything. A negative
// minimum excludes nothing and a negative maximum excludes every value. Whatever passes is at most
// `range.maximum`, so the final cast cannot turn negative: a u64 of 2^63 is refused under any
// range.
std::int64_t checked_unsigned(std::uint64_t v, const value_range& range) {
  const bool below = range.minimum >= 0 && v < static_cast<std::uint64_t>(range.minimum);
  const bool above = range.maximum < 0 || v > static_cast<std::uint64_t>(range.maximum);
  if (below || above) raise_outside_range(v, range);
  return static_cast<std::int64_t>(v);
}

// A byte copy keeps the read valid for any alignment of the untyped buffer.
template <typename T>
T load(const unsigned char* bytes, std::uint64_t i) {
  T v;
  std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
  return v;
}

// `out` is taken by reference so that the caller's inserter advances with each write. A failing
// check leaves the elements before it already inserted.
template <typename T, typename Check>
void convert_each(const unsigned char* bytes, std::uint64_t count, int64_inserter& out, Check check) {
  for (std::uint64_t i = 0; i < count; ++i) *out++ = check(load<T>(bytes, i));
}

}  // namespace

void values_to_int64_in_range(core::element_type type, const void* data, std::uint64_t count,
                              const value_range& range, int64_inserter out) {
  // An empty run returns before the data and type checks, so a null pointer or an unsupported
  // element type is accepted when there is nothing to read.
  if (count == 0) return;
  INFERIUM_CHECK(data != nullptr, no_data_message);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto as_float = [&](float v) { return checked_float(v, range); };
  const auto as_double = [&](double v) { return checked_float(v, range); };
  const auto as_signed = [&](auto v) { return checked_signed(static_cast<std::int64_t>(v), range); };
  const auto as_unsigned = [&](auto v) { return checked_unsigned(static_cast<std::uint64_t>(v), range); };
  switch (type.id()) {
    case core::element_code::bf16:
      convert_each<std::uint16_t>(bytes, count, out,
                                  [&](std::uint16_t b) { return as_float(core::bf16_to_f32(b)); });
      return;
    case core::element_code::f16:
      convert_each<std::uint16_t>(bytes, count, out,
                                  [&](std::uint16_t b) { return as_float(core::f16_to_f32(b)); });
      return;
    case core::element_code::f32:
      convert_each<float>(bytes, count, out, as_float);
      return;
    case core::element_code::f64:
      convert_each<double>(bytes, count, out, as_double);
      return;
    case core::element_code::i8:
      convert_each<std::int8_t>(bytes, count, out, as_signed);
      return;
    case core::element_code::i16:
      convert_each<std::int16_t>(bytes, count, out, as_signed);
      return;
    case core::element_code::i32:
      convert_each<std::int32_t>(bytes, count, out, as_signed);
      return;
    case core::element_code::i64:
      convert_each<std::int64_t>(bytes, count, out, as_signed);
      return;
    case core::element_code::u8:
      convert_each<std::uint8_t>(bytes, count, out, as_unsigned);
      return;
    case core::element_code::u16:
      convert_each<std::uint16_t>(bytes, count, out, as_unsigned);
      return;
    case core::element_code::u32:
      convert_each<std::uint32_t>(bytes, count, out, as_unsigned);
      return;
    case core::element_code::u64:
      convert_each<std::uint64_t>(bytes, count, out, as_unsigned);
      return;
    case core::element_code::i4:
    case core::element_code::u4:
    case core::element_code::nf4: {
      // Two elements per byte, element 2k in the low nibble of byte k; only (count + 1) / 2
      // bytes are read.
      const bool sign_extend = type == core::element_type_i4;
      for (std::uint64_t i = 0; i < count; ++i) {
        // Element 3 is in byte 3 / 2 = 1, shifted right by 4, which is the high nibble.
        const unsigned nibble = (bytes[i / 2] >> ((i % 2) * 4)) & 0x0Fu;
        // As i4 the nibble 15 gives -1 and 7 stays 7; u4 and nf4 keep 0 to 15. Either way the
        // value fits the signed check.
        const std::int64_t v = sign_extend && nibble >= 8 ? static_cast<std::int64_t>(nibble) - 16 : nibble;
        *out++ = checked_signed(v, range);
      }
      return;
    }
    default:
      core::raise_unsupported_element_type(reader_name, type);
  }
}

// A value outside `range` in the tensor or the constant raises an error and does not fall through
// to the next source. `range` is not applied to a shape taken from bounds.
std::optional<core::partial_shape> input_constant_as_partial_shape(const graph::node_base& node,
                                                                   std::uint64_t index,
                                                                   const tensor_accessor& accessor,
                                                                   const value_range& range) {
  const auto to_shape = [&](core::element_type type, const void* data, std::uint64_t count) {
    std::vector<std::int64_t> lengths;
    lengths.reserve(count);
    values_to_int64_in_range(type, data, count, range, int64_inserter(lengths, lengths.end()));
    return core::partial_shape_from_lengths(lengths);
  };
  const core::tensor_handle tensor = accessor(index);
  if (core::handle_is_set(tensor)) {
    const core::element_type type = core::tensor_handle_element_type(tensor);
    const std::uint64_t count = core::tensor_handle_element_count(tensor);
    const void* data = core::tensor_handle_data(tensor, type);
    INFERIUM_CHECK(data != nullptr || count == 0, no_data_message);
    return to_shape(type, data, count);
  }
  // Both remaining sources reach into the node's inputs, so an index the node lacks ends the
  // search here, after the accessor has had its chance.
  if (index >= node.input_count()) return std::nullopt;
  if (const auto constant = graph::cast_to_constant(node.input_source_node(index))) {
    const std::uint64_t count = constant->element_count();
    INFERIUM_CHECK(constant->data() != nullptr || count == 0, no_data_message);
    return to_shape(constant->element_type(), constant->data(), count);
  }
  // Used only when the bounds lookup reports success; otherwise the caller gets no shape, which
  // differs from a shape of rank 0.
  core::partial_shape from_bounds;
  if (graph::port_bounds_as_partial_shape(node.input_source(index), from_bounds)) return from_bounds;
  return std::nullopt;
}

// Fixes the value type of the graph's builder to unsigned 64-bit; fitting the values to `type` is
// left to that builder.
std::shared_ptr<graph::constant_node> make_constant_node_from_uint64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::uint64_t>& values) {
  return graph::make_constant_node_from_values(type, shape, values);
}

}  // namespace inferium::ops
