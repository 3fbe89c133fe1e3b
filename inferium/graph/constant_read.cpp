/*
 * Reads a constant's elements into host vectors, texts, shapes and axis sets. The numeric reader
 * checks the type, limits the count, checks that data is present, and then tries a whole-array
 * converter. Pairs without one go through decode_elements, which widens each stored element to a
 * 64-bit integer, float or double and passes it to a sink that converts it to the requested type.
 * The text reader uses the same decoder with its own sink, while shapes and axis sets are built on
 * the std::int64_t reader. No state is kept between calls.
 */
#include "inferium/graph/constant_read.hpp"

#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "inferium/core/float16.hpp"
#include "inferium/graph/conversion_services.hpp"
#include "inferium/graph/packed_elements.hpp"

namespace inferium::graph {

namespace {

constexpr const char* unsupported_first_text = "Cannot read the values of a constant of element type ";
constexpr const char* unsupported_text_second_text = " as texts";
constexpr const char* no_data_message = "The constant has elements but no data to read";
constexpr const char* nan_text = "nan";
constexpr const char* infinity_text = "inf";
constexpr const char* negative_infinity_text = "-inf";

[[noreturn]] void raise_unsupported(core::element_type type, const char* tail = "") {
  INFERIUM_THROW(unsupported_first_text, type, tail);
}

// Zero elements pass without a buffer, because nothing will be read.
void check_readable(const constant_node& constant, std::uint64_t n) {
  const bool readable = n == 0 || constant.data() != nullptr;
  INFERIUM_CHECK(readable, no_data_message);
}

// A negative limit means all elements, and a larger one is cut to the count. With 10 elements, -1
// gives 10, 4 gives 4, 0 gives 0 and 99 gives 10. The sign is tested first, since a negative limit
// cast to unsigned would be a huge number.
std::uint64_t read_count(const constant_node& constant, std::int64_t limit) {
  const std::uint64_t count = constant.element_count();
  if (limit < 0 || static_cast<std::uint64_t>(limit) > count) return count;
  return static_cast<std::uint64_t>(limit);
}

// Calls sink(i, value) for the first n elements, value being the decoded element as std::int64_t
// (signed types), std::uint64_t (unsigned types), float or double. For nf4, `nf4_as_float` selects
// the code book's value over the index.
template <typename Sink>
void decode_elements(core::element_type type, const void* data, std::uint64_t n, bool nf4_as_float,
                     Sink sink) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  switch (type.id()) {
    // Booleans are read as signed bytes: a stored 1 gives 1, and a byte of 0xFF gives -1.
    case core::element_code::boolean:
    case core::element_code::i8:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::int64_t{unaligned_load<std::int8_t>(data, i)});
      break;
    case core::element_code::bf16:
      for (std::uint64_t i = 0; i < n; ++i)
        sink(i, core::bf16_to_f32(unaligned_load<std::uint16_t>(data, i)));
      break;
    case core::element_code::f16:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, core::f16_to_f32(unaligned_load<std::uint16_t>(data, i)));
      break;
    case core::element_code::f32:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, unaligned_load<float>(data, i));
      break;
    case core::element_code::f64:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, unaligned_load<double>(data, i));
      break;
    case core::element_code::i4:
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::int64_t nibble = packed_field_get<4>(bytes, i);
        // Four-bit two's complement: 7 stays 7, 8 becomes -8 and 15 becomes -1.
        sink(i, nibble >= 8 ? nibble - 16 : nibble);
      }
      break;
    case core::element_code::i16:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::int64_t{unaligned_load<std::int16_t>(data, i)});
      break;
    case core::element_code::i32:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::int64_t{unaligned_load<std::int32_t>(data, i)});
      break;
    case core::element_code::i64:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, unaligned_load<std::int64_t>(data, i));
      break;
    // The braces refuse a narrowing conversion at compile time, so widening a field to 64 bits
    // cannot change its value. Sinks can then tell signed from unsigned elements by type alone.
    case core::element_code::u1:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<1>(bytes, i)});
      break;
    case core::element_code::u2:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<2>(bytes, i)});
      break;
    case core::element_code::u3:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<3>(bytes, i)});
      break;
    case core::element_code::u4:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<4>(bytes, i)});
      break;
    case core::element_code::u6:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<6>(bytes, i)});
      break;
    case core::element_code::u8:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{unaligned_load<std::uint8_t>(data, i)});
      break;
    case core::element_code::u16:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{unaligned_load<std::uint16_t>(data, i)});
      break;
    case core::element_code::u32:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{unaligned_load<std::uint32_t>(data, i)});
      break;
    case core::element_code::u64:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, unaligned_load<std::uint64_t>(data, i));
      break;
    case core::element_code::nf4:
      // The bool and text readers pass false. They work on the index: index 0 reads as false, and
      // index 7 becomes the text "7".
      if (nf4_as_float) {
        for (std::uint64_t i = 0; i < n; ++i)
          sink(i, codec::four_bit_normal_float_value(packed_field_get<4>(bytes, i)));
      } else {
        for (std::uint64_t i = 0; i < n; ++i) sink(i, std::uint64_t{packed_field_get<4>(bytes, i)});
      }
      break;
    case core::element_code::f8e4m3:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, codec::f8e4m3_to_f32(bytes[i]));
      break;
    case core::element_code::f8e5m2:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, codec::f8e5m2_to_f32(bytes[i]));
      break;
    case core::element_code::f4e2m1:
      for (std::uint64_t i = 0; i < n; ++i) {
        sink(i, codec::four_bit_float_value(codec::four_bit_float{packed_field_get<4>(bytes, i)}));
      }
      break;
    case core::element_code::f8e8m0:
      for (std::uint64_t i = 0; i < n; ++i) sink(i, codec::f8e8m0_to_f32(bytes[i]));
      break;
    default:
      // The readers reject some codes before they get here; this stops any other code that has no
      // case above, before the sink is called.
      raise_unsupported(type);
  }
}

// The decoded value v converted to the destination type D.
template <typename D, typename V>
D convert_to(V v) {
  // V is one of the four types that decode_elements produces. Floating values go through the
  // truncate helpers because a plain cast of an out-of-range floating value to an integer is
  // undefined in C++.
  constexpr bool floating = std::is_floating_point_v<V>;
  // Small integers keep the low bits of a wider value: an i32 element of 300 becomes 44 as
  // std::int8_t (300 - 256). Floating values become std::int32_t first and are narrowed in the
  // same way. f32 and f16 to std::int8_t do not come here, since convert_fast takes them.
  if constexpr (std::is_same_v<D, std::int8_t> || std::is_same_v<D, std::int16_t>) {
    if constexpr (floating)
      return static_cast<D>(truncate_to_int32(v));
    else
      return static_cast<D>(v);
  } else if constexpr (std::is_same_v<D, std::int32_t>) {
    if constexpr (floating)
      return truncate_to_int32(v);
    else
      return static_cast<D>(v);
  } else if constexpr (std::is_same_v<D, std::int64_t>) {
    if constexpr (floating)
      return truncate_to_int64(v);
    else
      return static_cast<D>(v);
  } else if constexpr (std::is_same_v<D, std::uint64_t>) {
    // Integers wrap instead of being clamped: -1 becomes 2^64 - 1.
    if constexpr (floating)
      return truncate_to_uint64(v);
    else
      return static_cast<D>(v);
  } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
    // Large integers are rounded to the nearest value the type can hold: 16777217 becomes 16777216
    // as float.
    return static_cast<D>(v);
  } else {
    // bool is not handled here, since its reader compares with zero in its own sink. Any other new
    // destination type stops the build at this line.
    static_assert(std::is_same_v<D, f16_value>, "unsupported destination");
    // Doubles and integers are rounded twice, first to float and then to 16 bits.
    return f16_value{core::f32_to_f16(static_cast<float>(v))};
  }
}

// Integer destinations get the nf4 index, 0 to 15, since truncating the code book's fractional
// values would lose most of them.
template <typename D>
constexpr bool reads_nf4_as_float() {
  return std::is_same_v<D, float> || std::is_same_v<D, double> || std::is_same_v<D, f16_value>;
}

// The whole-array converters for the pairs that have one; false when the pair has none.
template <typename D>
bool convert_fast(std::int32_t code, const void* data, D* out, std::uint64_t n) {
  // `code` is the numeric element type code, and the pointer cast in each branch must match that
  // type's storage. `return f(...), true` runs the converter and then reports success.
  // Destinations without a branch, such as std::int32_t, go straight to the final false.
  if constexpr (std::is_same_v<D, std::int8_t>) {
    if (code == 4)
      return array_convert::convert_f16_to_i8(static_cast<const std::uint16_t*>(data), out, n), true;
    if (code == 5) return array_convert::convert_f32_to_i8(static_cast<const float*>(data), out, n), true;
  } else if constexpr (std::is_same_v<D, float>) {
    if (code == 3)
      return array_convert::convert_bf16_to_f32(static_cast<const std::uint16_t*>(data), out, n), true;
    if (code == 4)
      return array_convert::convert_f16_to_f32(static_cast<const std::uint16_t*>(data), out, n), true;
    if (code == 19) return convert_u32_to_float(static_cast<const std::uint32_t*>(data), out, n), true;
  } else if constexpr (std::is_same_v<D, double>) {
    if (code == 19) return convert_u32_to_double(static_cast<const std::uint32_t*>(data), out, n), true;
  } else if constexpr (std::is_same_v<D, f16_value>) {
    static_assert(sizeof(f16_value) == sizeof(std::uint16_t), "16-bit float values are their codes");
    // The converters write 16-bit codes directly into the result's storage, which is why the size
    // is asserted above.
    auto* codes = reinterpret_cast<std::uint16_t*>(out);
    const auto* u16 = static_cast<const std::uint16_t*>(data);
    if (code == 3) return array_convert::convert_bf16_to_f16(u16, codes, n), true;
    // Source and destination have the same format, so the codes are copied bit for bit, without a
    // detour through float.
    if (code == 4) return std::memcpy(codes, data, n * 2), true;
    if (code == 5) return array_convert::convert_f32_to_f16(static_cast<const float*>(data), codes, n), true;
    if (code == 10) {
      return array_convert::convert_i32_to_f16_clamped(static_cast<const std::int32_t*>(data), codes, n),
             true;
    }
  }
  // Nothing has been written to `out` at this point, so the caller can decode into the same
  // storage.
  return false;
}

// NaN and infinities get fixed texts, and the sign of a NaN is dropped. Other values use the
// stream's default of six significant digits: 0.1 gives "0.1" and 1234567 gives "1.23457e+06".
// `wide` is set for double elements; a float passed in as double converts back exactly.
std::string floating_text(double v, bool wide) {
  if (std::isnan(v)) return nan_text;
  if (std::isinf(v)) return v > 0 ? infinity_text : negative_infinity_text;
  std::ostringstream out;
  if (wide) {
    out << v;
  } else {
    out << static_cast<float>(v);
  }
  return out.str();
}

std::vector<std::int64_t> integral_values(const constant_node& constant) {
  const bool integral = core::element_type_is_integral_number(constant.element_type());
  return integral ? constant_values_as_vector<std::int64_t>(constant) : std::vector<std::int64_t>();
}

}  // namespace

template <typename T>
std::vector<T> constant_values_as_vector(const constant_node& constant, std::int64_t limit) {
  const std::uint64_t n = read_count(constant, limit);
  const core::element_type type = constant.element_type();
  const std::int32_t code = type.code();
  // The type is checked before the count, so an unsupported type raises even for an empty constant
  // or a limit of 0.
  if (code <= 1 || code == 24) raise_unsupported(type);
  std::vector<T> result(n);
  if (n == 0) return result;
  check_readable(constant, n);
  // std::vector<bool> packs its elements and has no data() pointer to a plain array, so bool
  // cannot use the whole-array converters and needs its own branch.
  if constexpr (std::is_same_v<T, bool>) {
    // NaN is not equal to zero, so it reads as 1; both zeros read as 0.
    decode_elements(type, constant.data(), n, false,
                    [&result](std::uint64_t i, auto v) { result[i] = v != 0; });
    return result;
  } else {
    if (convert_fast<T>(code, constant.data(), result.data(), n)) return result;
    // Reached when the pair has no whole-array converter; each element is decoded and converted on
    // its own.
    decode_elements(type, constant.data(), n, reads_nf4_as_float<T>(),
                    [&result](std::uint64_t i, auto v) { result[i] = convert_to<T>(v); });
    return result;
  }
}

// The template is defined in this source file, so other files can link just the types instantiated
// here. A new destination type needs a line in this list and a branch in convert_to.
template std::vector<std::int8_t> constant_values_as_vector<std::int8_t>(const constant_node&, std::int64_t);
template std::vector<std::int16_t> constant_values_as_vector<std::int16_t>(const constant_node&,
                                                                           std::int64_t);
template std::vector<std::int32_t> constant_values_as_vector<std::int32_t>(const constant_node&,
                                                                           std::int64_t);
template std::vector<std::int64_t> constant_values_as_vector<std::int64_t>(const constant_node&,
                                                                           std::int64_t);
template std::vector<std::uint64_t> constant_values_as_vector<std::uint64_t>(const constant_node&,
                                                                             std::int64_t);
template std::vector<float> constant_values_as_vector<float>(const constant_node&, std::int64_t);
template std::vector<double> constant_values_as_vector<double>(const constant_node&, std::int64_t);
template std::vector<f16_value> constant_values_as_vector<f16_value>(const constant_node&, std::int64_t);
template std::vector<bool> constant_values_as_vector<bool>(const constant_node&, std::int64_t);

std::vector<std::string> constant_values_as_strings(const constant_node& constant) {
  // The type is taken from the node's output, so the node must have been validated before its
  // texts are read.
  const core::element_type type = constant.single_output_element_type();
  const std::int32_t code = type.code();
  // Codes 22 and 23 pass the numeric reader's first check but are refused as texts. Strings, code
  // 24, are accepted here and refused there.
  if (code <= 1 || code == 22 || code == 23) raise_unsupported(type, unsupported_text_second_text);
  const std::uint64_t n = constant.element_count();
  std::vector<std::string> result(n);
  if (n == 0) return result;
  check_readable(constant, n);
  if (code == 24) {
    const auto* texts = static_cast<const std::string*>(constant.data());
    for (std::uint64_t i = 0; i < n; ++i) result[i] = texts[i];
    return result;
  }
  decode_elements(type, constant.data(), n, false, [&result](std::uint64_t i, auto v) {
    using V = decltype(v);
    // The decoded type picks the format: integers print in full, so an i4 element of -1 gives
    // "-1", while floating values go through floating_text.
    if constexpr (std::is_floating_point_v<V>) {
      result[i] = floating_text(v, std::is_same_v<V, double>);
    } else {
      result[i] = std::to_string(v);
    }
  });
  return result;
}

// Negative lengths become 0, so the values 2, -1, 3 give the shape 2, 0, 3. A constant of a
// non-integral type fails the check, even when it is empty.
core::static_shape constant_values_as_shape(const constant_node& constant) {
  INFERIUM_CHECK(core::element_type_is_integral_number(constant.element_type()));
  core::static_shape shape;
  for (std::int64_t v : integral_values(constant)) shape.push_back(v < 0 ? 0 : static_cast<std::uint64_t>(v));
  return shape;
}

// The set sorts the axes and drops duplicates: 3, 1, -1, 3 gives 0, 1, 3. A negative axis becomes
// 0 and is not counted from the end, so callers that accept negative axes must resolve them
// beforehand.
std::set<std::uint64_t> constant_values_as_axis_set(const constant_node& constant) {
  const bool integral_axes = core::element_type_is_integral_number(constant.element_type());
  INFERIUM_CHECK(integral_axes);
  std::set<std::uint64_t> axes;
  for (std::int64_t v : integral_values(constant)) axes.insert(v < 0 ? 0 : static_cast<std::uint64_t>(v));
  return axes;
}

// A float holds 24 significant bits, so larger values may be rounded: 4294967295 becomes
// 4294967296.
void convert_u32_to_float(const std::uint32_t* source, float* destination, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]);
}

// A double holds 53 significant bits, so every 32-bit value is converted exactly.
void convert_u32_to_double(const std::uint32_t* source, double* destination, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) destination[i] = static_cast<double>(source[i]);
}

}  // namespace inferium::graph
