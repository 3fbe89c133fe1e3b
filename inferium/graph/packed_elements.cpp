/*
 * Stores values in constants whose elements are narrower than a byte, and copies the data of
 * wide-element constants out as 64-bit words. A value is first encoded into one field byte: u1,
 * nf4 and f4e2m1 have their own encodings, while the packed integer types go through a converter
 * that truncates floating values and tests the range. The field is then placed by index, with the
 * element's bit width chosen once, outside the loop, as a template argument. Filling encodes a
 * single value and repeats it; writing encodes each value in turn.
 */
#include "inferium/graph/packed_elements.hpp"

#include <cmath>
#include <cstring>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/conversion_services.hpp"
#include "inferium/core/element_storage.hpp"

namespace inferium::graph {

namespace {

// Range failures of the converters: one condition and one message per target.
constexpr const char* i4_condition = "value fits a signed 4-bit element (-8 to 7)";
constexpr const char* u2_condition = "value fits a 2-bit element (0 to 3)";
constexpr const char* u3_condition = "value fits a 3-bit element (0 to 7)";
constexpr const char* u4_condition = "value fits an unsigned 4-bit element (0 to 15)";
constexpr const char* u6_condition = "value fits a 6-bit element (0 to 63)";
constexpr const char* i4_message = "The value is outside the range of element type i4";
constexpr const char* u2_message = "The value is outside the range of element type u2";
constexpr const char* u3_message = "The value is outside the range of element type u3";
constexpr const char* u4_message = "The value is outside the range of element type u4";
constexpr const char* u6_message = "The value is outside the range of element type u6";
constexpr const char* not_packed_message = "The element type is not a packed integer type: ";
constexpr const char* raw_width_condition = "element type is at least 8 bytes wide";
constexpr const char* raw_width_message = "Reading 8-byte words would run past the constant's data";
constexpr const char* raw_data_condition = "constant has data";
constexpr const char* raw_data_message = "The constant has no data to read";

[[noreturn]] void range_failure(const char* condition, const char* message) {
  core::throw_check_failure(__FILE__, __LINE__, condition, core::empty_error_context, message);
}

// Tests the low byte of x against the target's range and returns x itself. The byte is read as
// signed for i4 alone: -3 has the low byte 0xFD, which i4 reads as -3 and accepts, while u4 reads
// it as 253 and refuses it.
std::int32_t check_low_byte(core::element_type target, std::int32_t x) {
  const auto b = static_cast<std::uint8_t>(x & 0xFF);
  switch (target.id()) {
    case core::element_code::i4: {
      const auto s = static_cast<std::int8_t>(b);
      if (s < -8 || s > 7) range_failure(i4_condition, i4_message);
      break;
    }
    case core::element_code::u2:
      if (b > 3) range_failure(u2_condition, u2_message);
      break;
    case core::element_code::u3:
      if (b > 7) range_failure(u3_condition, u3_message);
      break;
    case core::element_code::u4:
      if (b > 15) range_failure(u4_condition, u4_message);
      break;
    case core::element_code::u6:
      if (b > 63) range_failure(u6_condition, u6_message);
      break;
    default:
      // u1, nf4 and f4e2m1 end here too when a converter is called for them directly; encode_field
      // handles those three before it reaches a converter.
      INFERIUM_THROW(not_packed_message, target);
  }
  return x;
}

// A source value as the floating value the 4-bit float encoders take.
template <typename T>
float as_float(T value) {
  if constexpr (std::is_same_v<T, f16_value>) {
    return core::f16_to_f32(value.bits);
  } else {
    return static_cast<float>(value);
  }
}

template <typename T>
bool is_not_zero(T value) {
  if constexpr (std::is_same_v<T, f16_value>) {
    // Decoding first makes negative zero, whose bit pattern 0x8000 is not zero, count as zero.
    return core::f16_to_f32(value.bits) != 0.0f;
  } else if constexpr (std::is_floating_point_v<T>) {
    return value != 0;  // a NaN is not equal to zero
  } else {
    return value != 0;
  }
}

// The field value of `value` in an element of the packed type `target`.
template <typename T>
std::uint8_t encode_field(core::element_type target, T value) {
  switch (target.id()) {
    case core::element_code::u1:
      // A truth test on the whole value, not a range test: 0.5 and 256 both give 1.
      return is_not_zero(value) ? 1 : 0;
    case core::element_code::nf4:
      return codec::four_bit_quantise(as_float(value));
    case core::element_code::f4e2m1:
      return codec::float_to_four_bit_float(as_float(value)).code & 15u;
    default:
      break;
  }
  std::int32_t x;
  if constexpr (std::is_same_v<T, f16_value> || std::is_floating_point_v<T>) {
    x = packed_value_converter(target, value);
  } else {
    // Integer sources reach the converter as their low 8 bits.
    x = packed_value_converter(target, static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF));
  }
  // For i4 the byte keeps its sign bits above the field, so packed_field_set is handed 0xFD for
  // -3, not 0x0D.
  return static_cast<std::uint8_t>(x & 0xFF);
}

template <int Width>
void fill_fields(std::uint8_t* block, std::uint64_t n, std::uint8_t field) {
  for (std::uint64_t i = 0; i < n; ++i) packed_field_set<Width>(block, i, field);
}

template <int Width, typename T>
void write_fields(std::uint8_t* block, core::element_type target, const std::vector<T>& values) {
  // Values are encoded and stored one at a time, so a range failure at element i leaves the
  // elements before it already written.
  for (std::uint64_t i = 0; i < values.size(); ++i)
    packed_field_set<Width>(block, i, encode_field(target, values[i]));
}

}  // namespace

bool element_type_is_packed(core::element_type type) {
  switch (type.id()) {
    case core::element_code::i4:
    case core::element_code::u1:
    case core::element_code::u2:
    case core::element_code::u3:
    case core::element_code::u4:
    case core::element_code::u6:
    case core::element_code::nf4:
    case core::element_code::f4e2m1:
      return true;
    default:
      return false;
  }
}

// The sign extension matters for the result as well as the test: the byte 0xF8 comes back as -8
// for i4, but counts as 248 for the unsigned types and fails their ranges.
std::int32_t packed_value_converter(core::element_type target, std::uint8_t value) {
  // An 8-bit integer is passed on unchanged; the i4 test reads it as signed.
  return check_low_byte(target,
                        target.id() == core::element_code::i4 ? static_cast<std::int8_t>(value) : value);
}

std::int32_t packed_value_converter(core::element_type target, float value) {
  // Truncation comes before the range test, so for u4 15.9 becomes 15 and fits, -0.5 becomes 0,
  // and 16.0 fails.
  return check_low_byte(target, truncate_to_int32(value));
}

std::int32_t packed_value_converter(core::element_type target, double value) {
  return check_low_byte(target, truncate_to_int32(value));
}

std::int32_t packed_value_converter(core::element_type target, f16_value value) {
  return check_low_byte(target, truncate_to_int32(core::f16_to_f32(value.bits)));
}

template <typename T>
void packed_fill(constant_node& constant, T value) {
  const core::element_type type = constant.element_type();
  // Encoding before the loop means that a refused value or a type that is not packed fails before
  // any field is changed. It also comes before the test for zero elements, so a bad value is
  // reported even for an empty constant.
  const std::uint8_t field = encode_field(type, value);
  auto* block = static_cast<std::uint8_t*>(constant.data());
  const std::uint64_t n = constant.element_count();
  if (n == 0) return;
  switch (core::element_type_bit_width(type)) {
    case 1:
      fill_fields<1>(block, n, field);
      break;
    case 2:
      fill_fields<2>(block, n, field);
      break;
    case 3:
      fill_fields<3>(block, n, field);
      break;
    case 4:
      fill_fields<4>(block, n, field);
      break;
    // Types that are not packed were refused by encode_field, which leaves the 6-bit type for this
    // case.
    default:
      fill_fields<6>(block, n, field);
      break;
  }
}

template <typename T>
void packed_write(constant_node& constant, const std::vector<T>& values) {
  const core::element_type type = constant.element_type();
  // Tested here because an empty list never reaches encode_field, which would otherwise be the one
  // to refuse the type.
  if (!element_type_is_packed(type)) INFERIUM_THROW(not_packed_message, type);
  if (values.empty()) return;
  auto* block = static_cast<std::uint8_t*>(constant.data());
  switch (core::element_type_bit_width(type)) {
    case 1:
      write_fields<1>(block, type, values);
      break;
    case 2:
      write_fields<2>(block, type, values);
      break;
    case 3:
      write_fields<3>(block, type, values);
      break;
    case 4:
      write_fields<4>(block, type, values);
      break;
    default:
      write_fields<6>(block, type, values);
      break;
  }
}

// The template bodies are in this file, so a new source type needs its own line in the list below
// before other sources can link against it.
#define INFERIUM_PACKED_INSTANCES(T)                               \
  template void packed_fill<T>(constant_node & constant, T value); \
  template void packed_write<T>(constant_node & constant, const std::vector<T>& values);
INFERIUM_PACKED_INSTANCES(bool)
INFERIUM_PACKED_INSTANCES(std::int8_t)
INFERIUM_PACKED_INSTANCES(std::uint8_t)
INFERIUM_PACKED_INSTANCES(std::int32_t)
INFERIUM_PACKED_INSTANCES(std::uint32_t)
INFERIUM_PACKED_INSTANCES(std::int64_t)
INFERIUM_PACKED_INSTANCES(std::uint64_t)
INFERIUM_PACKED_INSTANCES(float)
INFERIUM_PACKED_INSTANCES(double)
INFERIUM_PACKED_INSTANCES(f16_value)
#undef INFERIUM_PACKED_INSTANCES

std::vector<std::uint64_t> constant_values_raw64(const constant_node& constant) {
  const std::uint64_t n = constant.element_count();
  // An empty constant passes whatever its element width, as there are no words to read.
  if (core::element_type_byte_size(constant.element_type()) < 8 && n != 0) {
    core::throw_check_failure(__FILE__, __LINE__, raw_width_condition, core::empty_error_context,
                              raw_width_message);
  }
  // This test precedes the return for zero elements, so an empty constant without a data pointer
  // is a failure, not an empty result.
  if (constant.data() == nullptr) {
    core::throw_check_failure(__FILE__, __LINE__, raw_data_condition, core::empty_error_context,
                              raw_data_message);
  }
  if (n == 0) return {};
  // The count comes from the buffer size, not the element count, so elements wider than 8 bytes
  // give several words each. Bytes after the last full word are left out: 20 bytes would give 2
  // words.
  std::vector<std::uint64_t> words(constant.buffer()->size() / 8);
  std::memcpy(words.data(), constant.data(), words.size() * 8);
  // Works on the copied words, not on the constant's own data.
  if (!constant.allocate_on_visit()) constant.clear_tail_bits(words.data());
  return words;
}

}  // namespace inferium::graph
