/*
 * Turns the values of a node's input into a sorted set of unsigned indices. The node-level
 * function finds a tensor, asking the accessor first and a constant producer second, and hands its
 * type, data and count to the buffer-level function. That one picks a decoding by element type:
 * 16-bit floats and 4-bit values are unpacked by hand, while the remaining supported types go
 * through a typed dispatch. Because the result is a set, duplicates collapse and the order of the
 * elements is lost.
 */
#include "inferium/ops/framework/constant_index_set_reader.hpp"

#include <cmath>
#include <limits>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_utils.hpp"

namespace inferium::ops {

namespace {

constexpr const char* null_data_message = "The index values have no data";
constexpr const char* nan_message = "A NaN cannot be read as an index";
constexpr const char* unsupported_message = "Indices cannot be read from elements of type ";

std::uint64_t float_to_index(double v) {
  // NaN must be caught first: it compares false with both bounds below and would reach the cast,
  // which is undefined for it.
  INFERIUM_CHECK(!std::isnan(v), nan_message);
  if (v < 0) return 0;
  // 2^64 and above saturate; below it the truncated value fits.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

using C = core::element_code;
using plain_codes =
    core::element_code_list<C::f32, C::f64, C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;

}  // namespace

index_set tensor_values_to_index_set(core::element_type type, const void* data, std::uint64_t count) {
  index_set set;
  // Tested before the pointer, so an empty buffer may be null.
  if (count == 0) return set;
  INFERIUM_CHECK(data != nullptr, null_data_message);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  switch (type.id()) {
    case C::bf16:
    case C::f16: {
      const auto* bits = static_cast<const std::uint16_t*>(data);
      for (std::uint64_t i = 0; i < count; ++i) {
        const float v =
            type == core::element_type_bf16 ? core::bf16_to_f32(bits[i]) : core::f16_to_f32(bits[i]);
        set.insert(float_to_index(v));
      }
      return set;
    }
    case C::i4:
    case C::u4:
    case C::nf4:
      for (std::uint64_t i = 0; i < count; ++i) {
        // A first byte of 0xA5 gives 5 for element 0 and 10 for element 1.
        const std::uint8_t nibble = (i % 2 == 0) ? (bytes[i / 2] & 0x0F) : (bytes[i / 2] >> 4);
        if (type == core::element_type_i4) {
          // Values 8 to 15 stand for -8 to -1.
          set.insert(nibble >= 8 ? 0 : nibble);
        } else {
          set.insert(nibble);
        }
      }
      return set;
    default:
      break;
  }
  const bool known = core::dispatch_element_type<plain_codes>(type, [&]<core::element_code K>() {
    using T = core::element_type_t<K>;
    const auto* values = static_cast<const T*>(data);
    for (std::uint64_t i = 0; i < count; ++i) {
      const T v = values[i];
      if constexpr (std::is_floating_point_v<T>) {
        // Widening f32 to double is exact, so one helper serves both widths.
        set.insert(float_to_index(static_cast<double>(v)));
      } else if constexpr (std::is_signed_v<T>) {
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
        set.insert(v < 0 ? 0 : static_cast<std::uint64_t>(v));
      } else {
        set.insert(static_cast<std::uint64_t>(v));
      }
    }
  });
  if (!known) INFERIUM_THROW(unsupported_message, type);
  return set;
}

std::optional<index_set> read_constant_index_set(const graph::node_base& node, std::uint64_t i,
                                                 const tensor_accessor& accessor) {
  // The accessor is asked even when i is not below the input count; only the constant lookup needs
  // that limit.
  if (const core::tensor_handle t = accessor(i); core::handle_is_set(t)) {
    return tensor_values_to_index_set(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                                      core::tensor_handle_element_count(t));
  }
  if (i >= node.input_count()) return std::nullopt;
  const auto constant = graph::cast_to_constant(node.input_source_node(i));
  if (!constant) return std::nullopt;
  const core::tensor_handle t = constant->as_tensor();
  return tensor_values_to_index_set(core::tensor_handle_element_type(t), core::tensor_handle_data(t),
                                    core::tensor_handle_element_count(t));
}

}  // namespace inferium::ops
