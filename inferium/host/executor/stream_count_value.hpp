#pragma once
// The number of streams of an executor as a property value: a signed count with two named special
// values, readable from and writable to text.

#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

#include "inferium/core/any_value.hpp"

namespace inferium::host {

struct stream_count_value {
  std::int32_t value = 0;
  friend bool operator==(const stream_count_value&, const stream_count_value&) = default;
};

// Keywords of the two special counts.
inline constexpr char stream_count_auto_keyword[] = "AUTO";  // -1: chosen by the device
inline constexpr char stream_count_node_keyword[] = "NODE";  // -2: one stream per NUMA node
static_assert(sizeof(stream_count_auto_keyword) - 1 == 4 && sizeof(stream_count_node_keyword) - 1 == 4);
inline constexpr std::int32_t stream_count_auto = -1;
inline constexpr std::int32_t stream_count_node = -2;

// Reads one word: a keyword, or a decimal count (std::invalid_argument without digits,
// std::out_of_range beyond 32 bits; characters after the number are ignored).
stream_count_value stream_count_parse(std::istream& in);
void stream_count_print(std::ostream& out, const stream_count_value& value);

core::any_value stream_count_to_any(stream_count_value value);
// The held count; a held text is parsed once and the result kept in the value's temporary.
const stream_count_value& any_as_stream_count(const core::any_value& value);

// The same two typed operations for 32-bit enumerations of option values.
template <typename E>
requires std::is_enum_v<E> &&(sizeof(E) == 4) core::any_value enum32_to_any(E value) {
  return core::make_any_value(value);
}

template <typename E>
requires std::is_enum_v<E> &&(sizeof(E) == 4) const E& any_as_enum32(const core::any_value& value) {
  return value.as<E>();
}

}  // namespace inferium::host

namespace inferium::core {

template <>
struct value_traits<host::stream_count_value> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const host::stream_count_value& value) {
    host::stream_count_print(out, value);
  }
  static void read(std::istream& in, host::stream_count_value& place) {
    place = host::stream_count_parse(in);
  }
  static bool equal(const host::stream_count_value& a, const host::stream_count_value& b) { return a == b; }
};

extern template class any_holder<host::stream_count_value>;

}  // namespace inferium::core
