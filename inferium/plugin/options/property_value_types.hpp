#pragma once
// The device plugin's own property value types, their holder rules (equality, printing, reading)
// and text forms, which options of the same types share; and the text conversions every plugin
// entry point uses.

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_type.hpp"

namespace inferium::plugin {

// Eight identifying bytes; values of this type cannot be compared.
struct id_bytes8 {
  std::array<std::uint8_t, 8> bytes{};
};

// Four 32-bit numbers; values of this type cannot be compared.
struct number_quad {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;
  std::uint32_t fourth = 0;
};

// Per-element-type rates, in ascending code order.
struct type_to_float_map {
  std::map<core::element_type, float> rates;
};

struct number_pair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(const number_pair&, const number_pair&) = default;
};

struct number_triple {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;
  friend bool operator==(const number_triple&, const number_triple&) = default;
};

enum class compiler_mode_kind : std::int32_t { exploration = 1, standard = 2 };
enum class queue_priority_level : std::int32_t { low = 0, medium = 1, high = 2 };
// Any other number is representable and prints as its digits.
enum class execution_variant_kind : std::int32_t { driver_memory = 0, host_memory = 1 };
enum class device_kind_flag : std::int32_t { integrated = 0, discrete = 1 };
enum class queue_mode_kind : std::int32_t { default_mode = 0, throttled = 1 };

// Words of the enumerations.
inline constexpr std::string_view compiler_mode_word_1 = "EXPLORATION";
inline constexpr std::string_view compiler_mode_word_2 = "STANDARD";
inline constexpr std::string_view queue_priority_word_low = "LOW";
inline constexpr std::string_view queue_priority_word_medium = "MEDIUM";
inline constexpr std::string_view queue_priority_word_high = "HIGH";
inline constexpr std::string_view queue_priority_word_medium_alias = "DEFAULT";
inline constexpr std::string_view execution_variant_word_0 = "DRIVER_MEMORY";
inline constexpr std::string_view execution_variant_word_1 = "HOST_MEMORY";
inline constexpr std::string_view device_kind_word_discrete = "DISCRETE";
inline constexpr std::string_view device_kind_word_integrated = "INTEGRATED";
inline constexpr std::string_view queue_mode_word_0 = "DEFAULT";  // same text as the priority alias
inline constexpr std::string_view queue_mode_word_1 = "THROTTLED";
static_assert(compiler_mode_word_1.size() == 11 && compiler_mode_word_2.size() == 8);
static_assert(queue_priority_word_medium.size() == 6 && queue_priority_word_high.size() == 4 &&
              queue_priority_word_medium_alias.size() == 7);
static_assert(device_kind_word_discrete.size() == 8 && device_kind_word_integrated.size() == 10);
static_assert(queue_mode_word_0 == queue_priority_word_medium_alias && queue_mode_word_1.size() == 9);

// Text forms; read errors are general errors (the map's missing '{' a check failure).
void print_id_bytes8(std::ostream& out, const id_bytes8& value);
void read_id_bytes8(std::istream& in, id_bytes8& value);
void print_number_quad(std::ostream& out, const number_quad& value);
void read_number_quad(std::istream& in, number_quad& value);
void print_type_to_float_map(std::ostream& out, const type_to_float_map& value);
void read_type_to_float_map(std::istream& in, type_to_float_map& value);
bool type_to_float_maps_equal(const type_to_float_map& a, const type_to_float_map& b);
void print_number_pair(std::ostream& out, const number_pair& value);
void read_number_pair(std::istream& in, number_pair& value);
void print_number_triple(std::ostream& out, const number_triple& value);
void read_number_triple(std::istream& in, number_triple& value);
void print_compiler_mode_kind(std::ostream& out, compiler_mode_kind value);
void read_compiler_mode_kind(std::istream& in, compiler_mode_kind& value);
void print_queue_priority_level(std::ostream& out, queue_priority_level value);
void read_queue_priority_level(std::istream& in, queue_priority_level& value);
void print_execution_variant_kind(std::ostream& out, execution_variant_kind value);
[[noreturn]] void read_execution_variant_kind(std::istream& in, execution_variant_kind& value);
void print_device_kind_flag(std::ostream& out, device_kind_flag value);
void read_device_kind_flag(std::istream& in, device_kind_flag& value);
void print_queue_mode_kind(std::ostream& out, queue_mode_kind value);
void read_queue_mode_kind(std::istream& in, queue_mode_kind& value);

// A new shared holder of the execution variant, as a property value.
core::any_value make_execution_variant_holder(std::int32_t value);

// The property that never reaches an option set, and is dropped by properties_to_text_map.
inline constexpr std::string_view option_excluded_property = "COMPILED_MODEL_RUNTIME_PTR";
static_assert(option_excluded_property.size() == 26);
// The second 3-character prefix that strip_device_name_prefix removes.
inline constexpr std::string_view other_device_name_prefix = "VPU";

// Property map to text map: every entry but the excluded one, each value as its text.
std::map<std::string, std::string> properties_to_text_map(const core::property_map& properties);
// Drops a leading plugin device name or the other 3-character prefix.
std::string strip_device_name_prefix(std::string_view text);
std::string unsigned_to_decimal_text(std::uint32_t value);
std::string text_through_stream(std::string_view text);

}  // namespace inferium::plugin

namespace inferium::core {

#define INFERIUM_PLUGIN_VALUE_TRAITS(type, readable_flag, print_fn, read_fn, equal_expr)              \
  template <>                                                                                         \
  struct value_traits<plugin::type> {                                                                 \
    static constexpr bool readable = readable_flag;                                                   \
    static void print(std::ostream& out, const plugin::type& value) { plugin::print_fn(out, value); } \
    static void read(std::istream& in, plugin::type& value) { plugin::read_fn(in, value); }           \
    static bool equal(const plugin::type& a, const plugin::type& b) { return equal_expr; }            \
  };                                                                                                  \
  extern template class any_holder<plugin::type>;

INFERIUM_PLUGIN_VALUE_TRAITS(id_bytes8, true, print_id_bytes8, read_id_bytes8,
                             (raise_value_conversion_error(&a, &b), false))
INFERIUM_PLUGIN_VALUE_TRAITS(number_quad, true, print_number_quad, read_number_quad,
                             (raise_value_conversion_error(&a, &b), false))
INFERIUM_PLUGIN_VALUE_TRAITS(type_to_float_map, true, print_type_to_float_map, read_type_to_float_map,
                             plugin::type_to_float_maps_equal(a, b))
INFERIUM_PLUGIN_VALUE_TRAITS(number_pair, true, print_number_pair, read_number_pair, a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(number_triple, true, print_number_triple, read_number_triple, a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(compiler_mode_kind, true, print_compiler_mode_kind, read_compiler_mode_kind,
                             a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(queue_priority_level, true, print_queue_priority_level,
                             read_queue_priority_level, a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(execution_variant_kind, false, print_execution_variant_kind,
                             read_execution_variant_kind, a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(device_kind_flag, true, print_device_kind_flag, read_device_kind_flag, a == b)
INFERIUM_PLUGIN_VALUE_TRAITS(queue_mode_kind, true, print_queue_mode_kind, read_queue_mode_kind, a == b)

#undef INFERIUM_PLUGIN_VALUE_TRAITS

}  // namespace inferium::core
