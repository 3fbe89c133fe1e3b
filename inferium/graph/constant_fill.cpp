/*
 * Fills a graph constant from one value or from a list, converting from the source type to the
 * constant's element type. The constructor picks the path: a single value goes to the scalar fill,
 * which refuses numbers out of range, and a full list goes to the element-wise write, which has no
 * range test of its own. Both turn away untyped and string constants, hand packed types to
 * packed_fill or packed_write, and send the rest through dispatch_storage, which pairs a storage
 * type with a converter. The stream functions at the end put together message texts.
 */
#include "inferium/graph/constant_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include "inferium/core/float16.hpp"
#include "inferium/graph/conversion_services.hpp"
#include "inferium/graph/numeric_casts.hpp"
#include "inferium/graph/packed_elements.hpp"

namespace inferium::graph {

namespace {

constexpr const char* count_shape_text = "A constant of shape ";
constexpr const char* count_values_text = " was given ";
constexpr const char* count_needs_text = " values, but needs ";
constexpr const char* count_one_or_text = "1 or ";
constexpr const char* count_close_text = "";
constexpr const char* count_condition = "value count is 1 or the element count";
constexpr const char* no_type_message = "A constant of undefined or dynamic element type cannot be filled";
constexpr const char* scalar_string_first_text = "A value of type ";
constexpr const char* scalar_string_second_text = " cannot fill a constant of type ";
constexpr const char* write_string_first_text = "Values of type ";
constexpr const char* write_string_second_text = " cannot be written to a constant of type ";
constexpr const char* range_condition = "value lies within the range of the element type";
constexpr const char* range_message = "The value does not fit the constant's element type";
constexpr const char* write_count_message = "The number of values differs from the constant's element count";
constexpr const char* list_open_text = "[";
constexpr const char* list_separator_text = ", ";
constexpr const char* list_close_text = "]";

template <typename T>
constexpr core::element_type source_type_of() {
  if constexpr (std::is_same_v<T, std::int32_t>) return core::element_type_i32;
  if constexpr (std::is_same_v<T, float>) return core::element_type_f32;
  if constexpr (std::is_same_v<T, std::int64_t>) return core::element_type_i64;
  if constexpr (std::is_same_v<T, std::uint64_t>) return core::element_type_u64;
  if constexpr (std::is_same_v<T, double>) return core::element_type_f64;
}

// Limits of the integer element types (boolean holds a signed 8-bit value).
struct integer_limits {
  // 128 bits hold both the least i64 and the greatest u64, so one signed comparison serves all the
  // integer types.
  __int128 low;
  __int128 high;
};

integer_limits limits_of(std::int32_t code) {
  switch (static_cast<core::element_code>(code)) {
    case core::element_code::boolean:
    case core::element_code::i8:
      return {-128, 127};
    case core::element_code::i16:
      return {-32768, 32767};
    case core::element_code::i32:
      return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case core::element_code::i64:
      return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    case core::element_code::u8:
      return {0, 255};
    case core::element_code::u16:
      return {0, 65535};
    case core::element_code::u32:
      return {0, std::numeric_limits<std::uint32_t>::max()};
    default:
      return {0, std::numeric_limits<std::uint64_t>::max()};
  }
}

// scalar_in_range treats a code that fails this test as floating, so packed and string types have
// to be sorted out before it is asked.
bool is_integer_target(std::int32_t code) {
  return code == 2 || (code >= 8 && code <= 11) || (code >= 17 && code <= 20);
}

// Least and greatest finite values of the small floating formats, from their codes.
struct float_limits {
  float low;
  float high;
};

float_limits small_float_limits(std::int32_t code) {
  // The f16 code 0x7BFF is 65504, one step below infinity, and the low bound is the same with the
  // sign bit set. f8e8m0 has no sign bit, so its low bound is a small positive number, and a zero
  // from a signed source fails the range test.
  switch (static_cast<core::element_code>(code)) {
    case core::element_code::bf16:
      return {core::bf16_to_f32(0xFF7F), core::bf16_to_f32(0x7F7F)};
    case core::element_code::f16:
      return {core::f16_to_f32(0xFBFF), core::f16_to_f32(0x7BFF)};
    case core::element_code::f8e4m3:
      return {codec::f8e4m3_to_f32(0xFE), codec::f8e4m3_to_f32(0x7E)};
    case core::element_code::f8e5m2:
      return {codec::f8e5m2_to_f32(0xFB), codec::f8e5m2_to_f32(0x7B)};
    default:
      return {codec::f8e8m0_to_f32(0x00), codec::f8e8m0_to_f32(0xFE)};
  }
}

// The range test of the scalar fill for a non-packed, numeric target.
template <typename T>
bool scalar_in_range(std::int32_t code, T v) {
  if constexpr (std::is_integral_v<T>) {
    if (is_integer_target(code)) {
      // Signed sources into targets at least as wide and of the same width are stored unchecked.
      if (std::is_same_v<T, std::int32_t> && (code == 10 || code == 11 || code == 19 || code == 20))
        return true;
      // Unchecked sources wrap: -1 as i32 into u32 passes above and is stored as 4294967295, while
      // -1 as i64 into u32 goes on to the limits and is refused.
      if (std::is_same_v<T, std::int64_t> && (code == 11 || code == 20)) return true;
      if (std::is_same_v<T, std::uint64_t> && code == 20) return true;
      const integer_limits l = limits_of(code);
      const auto x = static_cast<__int128>(v);
      return (std::is_unsigned_v<T> || x >= l.low) && x <= l.high;
    }
    if (code == 5 || code == 6) return true;
    const float_limits l = small_float_limits(code);
    // Compared after rounding to f32: 65504 fits f16, and 65505 is refused although the nearest
    // f16 to it is 65504.
    const auto f = static_cast<float>(v);
    return (std::is_unsigned_v<T> || f >= l.low) && f <= l.high;
  } else {
    if (is_integer_target(code)) {
      // The limits as the source's floating type represents them.
      const integer_limits l = limits_of(code);
      const auto low = static_cast<T>(l.low);
      // The greatest i32, 2147483647, becomes 2147483648 as an f32, so a source of exactly
      // 2147483648 passes, and convert_checked_integer brings it back to the limit. NaN fails both
      // comparisons and is refused.
      const auto high = static_cast<T>(l.high);
      return v >= low && v <= high;
    }
    if (code == 5) {
      // An f32 source is stored as it is, infinity and NaN included. From f64 those two are
      // refused, as is a finite value such as 1e39.
      if constexpr (std::is_same_v<T, float>) return true;
      return v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max();
    }
    if (code == 6) {
      if constexpr (std::is_same_v<T, double>) return true;
      const double d = v;
      return d >= -std::numeric_limits<double>::max() && d <= std::numeric_limits<double>::max();
    }
    // The low bound sees the rounded value and the high bound the exact one. For f16 an f64 of
    // 65504.001 is refused, but -65504.001 rounds to -65504 as f32 and passes.
    const float_limits l = small_float_limits(code);
    // A 64-bit source is compared as a 32-bit float below and as itself above.
    return static_cast<float>(v) >= l.low && v <= static_cast<T>(l.high);
  }
}

// The truncation of a floating value into an integer element of type `code`: NaN and values out
// of range give the width's smallest value before the low bits are kept.
template <typename D>
D truncate_floating(double v) {
  // Narrow types go through 32 bits and keep the low ones: 300.7 becomes 300 and then 44 as u8,
  // and NaN gives the least i32, whose low bytes are 0.
  if constexpr (sizeof(D) <= 2) {
    return static_cast<D>(truncate_to_int32(v));
  } else if constexpr (std::is_same_v<D, std::int32_t>) {
    return truncate_to_int32(v);
  } else if constexpr (std::is_same_v<D, std::uint32_t>) {
    // The 64-bit step keeps values that i32 cannot hold: 3000000000.0 survives, and -1.0 wraps to
    // 4294967295.
    return static_cast<std::uint32_t>(truncate_to_int64(v));
  } else if constexpr (std::is_same_v<D, std::int64_t>) {
    return truncate_to_int64(v);
  } else {
    return truncate_to_uint64(v);
  }
}

// A value of a checked scalar fill into an integer element: a floating value that passed the range
// test only because the limit rounded up in the source's type is stored as that limit.
template <typename D, typename T>
D convert_checked_integer(std::int32_t code, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    // Relies on scalar_in_range having passed the value, so only a rounded limit can lie beyond
    // the real one. An f32 of 2147483648 is stored in an i32 as 2147483647, where plain truncation
    // would give the least i32. A value inside the limits just loses its fraction: 254.9 becomes
    // 254 in u8.
    const integer_limits l = limits_of(code);
    const long double x = v;
    if (x >= static_cast<long double>(l.high)) return static_cast<D>(l.high);
    if (x <= static_cast<long double>(l.low)) return static_cast<D>(l.low);
    return truncate_floating<D>(static_cast<double>(v));
  } else {
    return static_cast<D>(v);
  }
}

template <typename D, typename T>
D convert_integer(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return truncate_floating<D>(static_cast<double>(v));
  } else {
    return static_cast<D>(v);
  }
}

// Writes `count` elements produced by `value_at` into the constant's typed data.
template <typename D, typename F>
void write_elements(constant_node& constant, std::uint64_t count, F value_at) {
  // The loop has no bound of its own; constant_fill_from_values has already matched count to the
  // constant's element count.
  D* out = constant.typed_data<D>(constant.element_type());
  for (std::uint64_t i = 0; i < count; ++i) out[i] = value_at(i);
}

template <typename D>
void fill_elements(constant_node& constant, D value) {
  D* out = constant.typed_data<D>(constant.element_type());
  const std::uint64_t n = constant.element_count();
  if (n == 0) return;
  // One-byte types are set with memset. The bit pattern is first copied into an unsigned byte, so
  // -1 as i8 arrives as 0xFF and an encoded float keeps its bits.
  if constexpr (sizeof(D) == 1) {
    std::uint8_t byte;
    std::memcpy(&byte, &value, 1);
    std::memset(out, byte, n);
  } else {
    std::fill_n(out, n, value);
  }
}

// Encodes a value for a floating element of type `code` (not 5 or 6).
std::uint16_t encode_small_float(std::int32_t code, float f) {
  switch (static_cast<core::element_code>(code)) {
    case core::element_code::bf16:
      return core::f32_to_bf16(f);
    case core::element_code::f16:
      return core::f32_to_f16(f);
    case core::element_code::f8e4m3:
      return codec::f32_to_f8e4m3(f);
    case core::element_code::f8e5m2:
      return codec::f32_to_f8e5m2(f);
    default:
      return codec::f32_to_f8e8m0(f);
  }
}

// Applies `action` with the storage type of a non-packed numeric element type and a converter
// of one source value into it.
template <typename T, typename Action>
void dispatch_storage(std::int32_t code, bool checked, Action action) {
  // The tag's value is not used; it is passed so that a generic lambda can take the storage type D
  // from it with decltype.
  auto integer = [&](auto tag) {
    using D = decltype(tag);
    if (checked) {
      action(D{}, [code](T v) { return convert_checked_integer<D>(code, v); });
    } else {
      action(D{}, [](T v) { return convert_integer<D>(v); });
    }
  };
  switch (static_cast<core::element_code>(code)) {
    // Boolean shares the i8 storage, and the value is not reduced to 0 or 1: a 5 is stored as 5.
    case core::element_code::boolean:
    case core::element_code::i8:
      integer(std::int8_t{});
      break;
    case core::element_code::i16:
      integer(std::int16_t{});
      break;
    case core::element_code::i32:
      integer(std::int32_t{});
      break;
    case core::element_code::i64:
      integer(std::int64_t{});
      break;
    case core::element_code::u8:
      integer(std::uint8_t{});
      break;
    case core::element_code::u16:
      integer(std::uint16_t{});
      break;
    case core::element_code::u32:
      integer(std::uint32_t{});
      break;
    case core::element_code::u64:
      integer(std::uint64_t{});
      break;
    case core::element_code::f32:
      action(float{}, [](T v) { return static_cast<float>(v); });
      break;
    case core::element_code::f64:
      action(double{}, [](T v) { return static_cast<double>(v); });
      break;
    case core::element_code::bf16:
    case core::element_code::f16:
      // An f64 source is rounded twice, first to f32 and then to the target format.
      action(std::uint16_t{}, [code](T v) { return encode_small_float(code, static_cast<float>(v)); });
      break;
    // The callers have already turned away codes 0, 1 and 24 and the packed types, which would
    // otherwise end up here as one-byte floats.
    default:  // 22, 23, 26
      action(std::uint8_t{}, [code](T v) {
        return static_cast<std::uint8_t>(encode_small_float(code, static_cast<float>(v)));
      });
      break;
  }
}

}  // namespace

// Sets the elements to one value. The range test runs before the data is touched, so a value it
// refuses leaves the elements as they were.
template <typename T>
void constant_fill_with_scalar(constant_node& constant, T value) {
  const core::element_type type = constant.element_type();
  const std::int32_t code = type.code();
  if (code == 0 || code == 1) INFERIUM_THROW(no_type_message);
  if (code == 24) {
    std::ostringstream out;
    stream_text_element_types(out, scalar_string_first_text, source_type_of<T>(), scalar_string_second_text,
                              type);
    INFERIUM_THROW(out.str());
  }
  // Has to precede the range test, which knows no packed types and would measure their codes
  // against the limits of f8e8m0.
  if (element_type_is_packed(type)) {
    packed_fill(constant, value);
    return;
  }
  if (!scalar_in_range(code, value)) {
    core::throw_check_failure(__FILE__, __LINE__, range_condition, core::empty_error_context, range_message);
  }
  dispatch_storage<T>(code, true, [&](auto tag, auto convert) {
    using D = decltype(tag);
    fill_elements<D>(constant, convert(value));
  });
}

// Writes one value per element. The count must match exactly, so a single value is not spread
// here, and without a range test a 300 for u8 is stored as 44.
template <typename T>
void constant_fill_from_values(constant_node& constant, const std::vector<T>& values) {
  if (values.size() != constant.element_count()) INFERIUM_THROW(write_count_message);
  const core::element_type type = constant.element_type();
  const std::int32_t code = type.code();
  if (code == 0 || code == 1) INFERIUM_THROW(no_type_message);
  if (code == 24) {
    std::ostringstream out;
    stream_text_element_types(out, write_string_first_text, source_type_of<T>(), write_string_second_text,
                              type);
    INFERIUM_THROW(out.str());
  }
  if (element_type_is_packed(type)) {
    packed_write(constant, values);
    return;
  }
  dispatch_storage<T>(code, false, [&](auto tag, auto convert) {
    using D = decltype(tag);
    write_elements<D>(constant, values.size(), [&](std::uint64_t i) { return convert(values[i]); });
  });
}

// The delegated constructor runs first, so the body can ask for element_count(). A list of one
// takes the checked path and a longer one does not: for u8, {300} fails the range test, while
// {300, 300} in a constant of two elements stores 44 twice.
template <typename T>
constant_node::constant_node(core::element_type type, const core::static_shape& shape,
                             const std::vector<T>& values)
    : constant_node(false, type, shape) {
  const std::uint64_t n = element_count();
  const std::uint64_t k = values.size();
  // Comes before the count comparison, so one value is accepted for a shape of whatever size, even
  // one with no elements.
  if (k == 1) {
    constant_fill_with_scalar(*this, values[0]);
    return;
  }
  if (k != n) {
    std::ostringstream out;
    // With 3 values for 4 elements the text runs "was given 3 values, but needs 1 or 4"; for a
    // single element the "1 or " is left out, so that it does not read "1 or 1".
    stream_value_count_message(out, count_shape_text, shape, count_values_text, k, count_needs_text,
                               n == 1 ? "" : count_one_or_text, n, count_close_text);
    check_failure_with_node(__FILE__, __LINE__, count_condition, *this, out.str());
  }
  constant_fill_from_values(*this, values);
}

// The template bodies live in this source, so other sources can link only to the source types
// instantiated here; a new one needs its own line.
#define INFERIUM_FILL_INSTANCES(T)                                               \
  template void constant_fill_with_scalar<T>(constant_node & constant, T value); \
  template void constant_fill_from_values<T>(constant_node & constant, const std::vector<T>& values);
INFERIUM_FILL_INSTANCES(std::int32_t)
INFERIUM_FILL_INSTANCES(float)
INFERIUM_FILL_INSTANCES(std::int64_t)
INFERIUM_FILL_INSTANCES(std::uint64_t)
INFERIUM_FILL_INSTANCES(double)
#undef INFERIUM_FILL_INSTANCES

template constant_node::constant_node(core::element_type, const core::static_shape&,
                                      const std::vector<std::int32_t>&);
template constant_node::constant_node(core::element_type, const core::static_shape&,
                                      const std::vector<float>&);
template constant_node::constant_node(core::element_type, const core::static_shape&,
                                      const std::vector<std::int64_t>&);
template constant_node::constant_node(core::element_type, const core::static_shape&,
                                      const std::vector<std::uint64_t>&);

// Message writers.

std::ostream& stream_value_count_message(std::ostream& out, const char* text_a,
                                         const core::static_shape& shape, const char* text_b,
                                         std::uint64_t value_count, const char* text_c, const char* chosen,
                                         std::uint64_t element_count, const char* text_d) {
  // The fixed texts come in as arguments, so the wording stays with the caller and the order of
  // the parts with this writer.
  out << text_a;
  core::shape_print(out, shape);
  return out << text_b << value_count << text_c << chosen << element_count << text_d;
}

std::ostream& stream_text_element_types(std::ostream& out, const char* text_a, core::element_type a,
                                        const char* text_b, core::element_type b) {
  out << text_a;
  core::element_type_print(out, a);
  out << text_b;
  return core::element_type_print(out, b);
}

std::ostream& stream_text_dimension(std::ostream& out, const char* text, const core::dimension& d) {
  out << text;
  return core::dimension_print(out, d);
}

std::ostream& stream_text_string_text_string_text(std::ostream& out, const char* text_a, const std::string& a,
                                                  const char* text_b, const std::string& b,
                                                  const char* text_c) {
  return out << text_a << a << text_b << b << text_c;
}

std::ostream& stream_text_number_text_number_text_shape_text_string(
    std::ostream& out, const char* text_a, std::int64_t a, const char* text_b, std::int64_t b,
    const char* text_c, const core::partial_shape& shape, const char* text_d, const std::string& s) {
  out << text_a << a << text_b << b << text_c;
  core::partial_shape_print(out, shape);
  return out << text_d << s;
}

// An empty list gives an empty string, not a pair of brackets. Numbers use the stream's default
// six significant digits, so {1, 0.1234567} gives "[1, 0.123457]", and the text does not restore
// the exact values.
std::string float_list_to_text(const std::vector<float>& values) {
  if (values.empty()) return std::string();
  std::ostringstream out;
  out << list_open_text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << list_separator_text;
    out << values[i];
  }
  out << list_close_text;
  return out.str();
}

}  // namespace inferium::graph
