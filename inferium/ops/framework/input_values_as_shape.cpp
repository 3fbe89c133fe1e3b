#include "inferium/ops/framework/input_values_as_shape.hpp"

#include <cstring>
#include <limits>
#include <sstream>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/output_folding.hpp"

namespace inferium::ops {

namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
// 2^63, exactly representable in every floating type used here.
constexpr double two_to_63 = 9223372036854775808.0;
constexpr const char* lengths_data_message = "the values of a length input have no data";

// The finite range of the element type a floating value was read from.
struct float_range {
  double lowest;
  double highest;
};

constexpr float_range bf16_range{-3.3895313892515355e38, 3.3895313892515355e38};
constexpr float_range f16_range{-65504.0, 65504.0};
constexpr float_range f32_range{-3.4028234663852886e38, 3.4028234663852886e38};
constexpr float_range f64_range{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()};

template <typename V>
[[noreturn]] void reject_length(const non_negative_length_rule& rule, V value) {
  std::ostringstream message;
  message << "a length must be a non-negative number below 2^63"
          << ", not " << value;
  if (rule.node != nullptr) {
    graph::check_failure_with_node(__FILE__, __LINE__, "value is a length", *rule.node, message.str());
  }
  core::throw_check_failure(__FILE__, __LINE__, "value is a length", core::empty_error_context,
                            message.str());
}

// A floating value (printed as `shown`) under each rule.
template <typename Shown>
std::int64_t float_length(double x, Shown shown, const float_range&, const non_negative_length_rule& rule) {
  // NaN fails the first comparison; 2^63 and more have no signed 64-bit counterpart.
  if (!(x >= 0.0) || x >= two_to_63) reject_length(rule, shown);
  return static_cast<std::int64_t>(x);
}

template <typename Shown>
std::int64_t float_length(double x, Shown shown, const float_range& range, const clamped_length_rule&) {
  if (x < range.lowest || x > range.highest) {
    std::ostringstream message;
    message << "the length " << shown << " lies outside the finite range " << range.lowest << " to "
            << range.highest << " of its element type";
    core::throw_check_failure(__FILE__, __LINE__, "value within its type's finite range",
                              core::empty_error_context, message.str());
  }
  if (!(x > 0.0)) return 0;  // negative values and NaN
  if (x >= two_to_63) return max64;
  return static_cast<std::int64_t>(x);
}

template <typename Shown>
std::int64_t signed_length(std::int64_t v, Shown shown, const non_negative_length_rule& rule) {
  if (v < 0) reject_length(rule, shown);
  return v;
}
template <typename Shown>
std::int64_t signed_length(std::int64_t v, Shown, const clamped_length_rule&) {
  return v < 0 ? 0 : v;
}

std::int64_t unsigned_length(std::uint64_t u, const non_negative_length_rule& rule) {
  if (u > static_cast<std::uint64_t>(max64)) reject_length(rule, u);
  return static_cast<std::int64_t>(u);
}
std::int64_t unsigned_length(std::uint64_t u, const clamped_length_rule&) {
  return u > static_cast<std::uint64_t>(max64) ? max64 : static_cast<std::int64_t>(u);
}

template <typename T>
T load(const void* data, std::uint64_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

}  // namespace

template <typename Rule>
std::vector<std::int64_t> values_to_lengths(core::element_type type, const void* data, std::uint64_t count,
                                            const Rule& rule) {
  if (data == nullptr) {
    core::throw_check_failure(__FILE__, __LINE__, "data != nullptr", core::empty_error_context,
                              lengths_data_message);
  }
  std::vector<std::int64_t> lengths;
  lengths.reserve(count);
  using C = core::element_code;
  switch (type.id()) {
    case C::bf16:
      for (std::uint64_t i = 0; i < count; ++i) {
        const float x = core::bf16_to_f32(load<std::uint16_t>(data, i));
        lengths.push_back(float_length(x, x, bf16_range, rule));
      }
      break;
    case C::f16:
      for (std::uint64_t i = 0; i < count; ++i) {
        const float x = core::f16_to_f32(load<std::uint16_t>(data, i));
        lengths.push_back(float_length(x, x, f16_range, rule));
      }
      break;
    case C::f32:
      for (std::uint64_t i = 0; i < count; ++i) {
        const float x = load<float>(data, i);
        lengths.push_back(float_length(x, x, f32_range, rule));
      }
      break;
    case C::f64:
      for (std::uint64_t i = 0; i < count; ++i) {
        const double x = load<double>(data, i);
        lengths.push_back(float_length(x, x, f64_range, rule));
      }
      break;
    case C::i4:
    case C::u4:
    case C::nf4:
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t byte = static_cast<const std::uint8_t*>(data)[i / 2];
        const int nibble = (i % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
        const int v = (type.id() == C::i4 && nibble >= 8) ? nibble - 16 : nibble;
        lengths.push_back(signed_length(v, v, rule));
      }
      break;
    case C::i8:
      for (std::uint64_t i = 0; i < count; ++i) {
        const int v = load<std::int8_t>(data, i);
        lengths.push_back(signed_length(v, v, rule));
      }
      break;
    case C::i16:
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::int16_t v = load<std::int16_t>(data, i);
        lengths.push_back(signed_length(v, v, rule));
      }
      break;
    case C::i32:
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::int32_t v = load<std::int32_t>(data, i);
        lengths.push_back(signed_length(v, v, rule));
      }
      break;
    case C::i64:
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::int64_t v = load<std::int64_t>(data, i);
        lengths.push_back(signed_length(v, v, rule));
      }
      break;
    case C::u8:
      for (std::uint64_t i = 0; i < count; ++i)
        lengths.push_back(unsigned_length(load<std::uint8_t>(data, i), rule));
      break;
    case C::u16:
      for (std::uint64_t i = 0; i < count; ++i)
        lengths.push_back(unsigned_length(load<std::uint16_t>(data, i), rule));
      break;
    case C::u32:
      for (std::uint64_t i = 0; i < count; ++i)
        lengths.push_back(unsigned_length(load<std::uint32_t>(data, i), rule));
      break;
    case C::u64:
      for (std::uint64_t i = 0; i < count; ++i)
        lengths.push_back(unsigned_length(load<std::uint64_t>(data, i), rule));
      break;
    default:
      core::raise_unsupported_element_type("reading values as a shape", type);
  }
  return lengths;
}

template <typename Rule>
std::optional<core::partial_shape> input_values_as_shape_by_rule(const graph::node_base& node,
                                                                 std::uint64_t port,
                                                                 const tensor_accessor& accessor,
                                                                 const Rule& rule) {
  const core::tensor_handle tensor = accessor(port);
  if (core::handle_is_set(tensor)) {
    const std::vector<std::int64_t> lengths =
        values_to_lengths(core::tensor_handle_element_type(tensor), core::tensor_handle_data(tensor),
                          core::tensor_handle_element_count(tensor), rule);
    return core::partial_shape_from_lengths(lengths);
  }
  if (port >= node.input_count()) return std::nullopt;
  const graph::node_ptr source = node.input_source_node(port);
  if (std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(source)) {
    std::uint64_t count = 1;
    for (std::uint64_t length : constant->shape()) count *= length;
    const std::vector<std::int64_t> lengths =
        values_to_lengths(constant->element_type(), constant->data(), count, rule);
    return core::partial_shape_from_lengths(lengths);
  }
  core::partial_shape shape;
  if (evaluate_output_as_partial_shape(source->output_port(node.input_source(port).index()), shape))
    return shape;
  return std::nullopt;
}

template std::vector<std::int64_t> values_to_lengths<non_negative_length_rule>(
    core::element_type, const void*, std::uint64_t, const non_negative_length_rule&);
template std::vector<std::int64_t> values_to_lengths<clamped_length_rule>(core::element_type, const void*,
                                                                          std::uint64_t,
                                                                          const clamped_length_rule&);
template std::optional<core::partial_shape> input_values_as_shape_by_rule<non_negative_length_rule>(
    const graph::node_base&, std::uint64_t, const tensor_accessor&, const non_negative_length_rule&);
template std::optional<core::partial_shape> input_values_as_shape_by_rule<clamped_length_rule>(
    const graph::node_base&, std::uint64_t, const tensor_accessor&, const clamped_length_rule&);

}  // namespace inferium::ops
