#pragma once
// Turning a run-time element type into a typed call. An operation states the element types it
// evaluates once, as an element_code_list; its evaluation test, its `has_evaluate` answer and its
// host evaluation all read that list, and the dispatch calls a template lambda with the code:
//
//   using evaluated_types = core::element_code_list<core::element_code::f32, core::element_code::i32>;
//   core::dispatch_element_type<evaluated_types>(type, [&]<core::element_code C>() {
//     using T = core::element_type_t<C>;
//     ...
//   });

#include <cstdint>
#include <string_view>
#include <utility>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// The C++ type that holds one element of a byte-sized code. Booleans are one byte each; the two
// 16-bit float formats are handed over as their bit patterns (host kernels evaluate them through
// 32-bit floats); packed and text codes have no element type.
template <element_code C>
struct element_code_type;

#define INFERIUM_ELEMENT_CODE_TYPE(code, cxx)    \
  template <>                                    \
  struct element_code_type<element_code::code> { \
    using type = cxx;                            \
  };
INFERIUM_ELEMENT_CODE_TYPE(boolean, std::uint8_t)
INFERIUM_ELEMENT_CODE_TYPE(bf16, std::uint16_t)
INFERIUM_ELEMENT_CODE_TYPE(f16, std::uint16_t)
INFERIUM_ELEMENT_CODE_TYPE(f32, float)
INFERIUM_ELEMENT_CODE_TYPE(f64, double)
INFERIUM_ELEMENT_CODE_TYPE(i8, std::int8_t)
INFERIUM_ELEMENT_CODE_TYPE(i16, std::int16_t)
INFERIUM_ELEMENT_CODE_TYPE(i32, std::int32_t)
INFERIUM_ELEMENT_CODE_TYPE(i64, std::int64_t)
INFERIUM_ELEMENT_CODE_TYPE(u8, std::uint8_t)
INFERIUM_ELEMENT_CODE_TYPE(u16, std::uint16_t)
INFERIUM_ELEMENT_CODE_TYPE(u32, std::uint32_t)
INFERIUM_ELEMENT_CODE_TYPE(u64, std::uint64_t)
INFERIUM_ELEMENT_CODE_TYPE(f8e4m3, std::uint8_t)
INFERIUM_ELEMENT_CODE_TYPE(f8e5m2, std::uint8_t)
INFERIUM_ELEMENT_CODE_TYPE(f8e8m0, std::uint8_t)
#undef INFERIUM_ELEMENT_CODE_TYPE

template <element_code C>
using element_type_t = typename element_code_type<C>::type;

// A fixed list of element codes.
template <element_code... Codes>
struct INFERIUM_API element_code_list {
  static constexpr std::size_t size = sizeof...(Codes);
  static constexpr bool contains(element_code code) { return ((code == Codes) || ...); }
  static constexpr bool contains(element_type type) { return contains(type.id()); }
};

// The codes of both lists, the first's first.
template <typename A, typename B>
struct element_code_list_join;
template <element_code... A, element_code... B>
struct element_code_list_join<element_code_list<A...>, element_code_list<B...>> {
  using type = element_code_list<A..., B...>;
};
template <typename A, typename B>
using element_code_list_join_t = typename element_code_list_join<A, B>::type;

using no_element_codes = element_code_list<>;

// The byte-sized integer codes, signed and unsigned, and with the four float codes of host
// arithmetic.
using integer_element_codes =
    element_code_list<element_code::i8, element_code::i16, element_code::i32, element_code::i64,
                      element_code::u8, element_code::u16, element_code::u32, element_code::u64>;
using numeric_element_codes = element_code_list_join_t<
    element_code_list<element_code::bf16, element_code::f16, element_code::f32, element_code::f64>,
    integer_element_codes>;

template <element_code... Codes, typename F>
bool dispatch_element_codes(element_code_list<Codes...>, element_type type, F& f) {
  return ((type.id() == Codes ? (f.template operator()<Codes>(), true) : false) || ...);
}

// Calls `f.template operator()<C>()` for the code C of the list that `type` has and returns true;
// returns false, calling nothing, when the list does not hold the type.
template <typename List, typename F>
bool dispatch_element_type(element_type type, F&& f) {
  return dispatch_element_codes(List{}, type, f);
}

// Raises the general error that names the operation and the element type it does not evaluate.
[[noreturn]] INFERIUM_API void raise_unsupported_element_type(std::string_view operation, element_type type);

// As dispatch_element_type; a type outside the list is a general error naming the operation and
// the type.
template <typename List, typename F>
void dispatch_element_type_or_raise(std::string_view operation, element_type type, F&& f) {
  if (!dispatch_element_codes(List{}, type, f)) raise_unsupported_element_type(operation, type);
}

}  // namespace inferium::core
