#pragma once
// Element types: the 27 codes that say how one element of a tensor is stored, their fixed
// properties, their names and text forms, and the compatibility rules of type inference.

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// The 27 element-type codes by name, for switches and type lists.
enum class element_code : std::int32_t {
  undefined = 0,
  dynamic = 1,
  boolean = 2,
  bf16 = 3,
  f16 = 4,
  f32 = 5,
  f64 = 6,
  i4 = 7,
  i8 = 8,
  i16 = 9,
  i32 = 10,
  i64 = 11,
  u1 = 12,
  u2 = 13,
  u3 = 14,
  u4 = 15,
  u6 = 16,
  u8 = 17,
  u16 = 18,
  u32 = 19,
  u64 = 20,
  nf4 = 21,
  f8e4m3 = 22,
  f8e5m2 = 23,
  string = 24,
  f4e2m1 = 25,
  f8e8m0 = 26,
};

class INFERIUM_API element_type {
 public:
  constexpr element_type() = default;
  constexpr explicit element_type(std::int32_t code) : code_(code) {}
  constexpr element_type(element_code code) : code_(static_cast<std::int32_t>(code)) {}
  // Text constructor: the texts accepted by `element_type_from_text`.
  explicit element_type(std::string_view text);
  explicit element_type(const char* text) : element_type(std::string_view(text)) {}
  explicit element_type(const std::string& text) : element_type(std::string_view(text)) {}

  constexpr std::int32_t code() const { return code_; }
  // The code by name; values outside 0 to 26 come back as they are.
  constexpr element_code id() const { return static_cast<element_code>(code_); }

  friend constexpr bool operator==(element_type a, element_type b) { return a.code_ == b.code_; }
  friend constexpr bool operator<(element_type a, element_type b) { return a.code_ < b.code_; }

 private:
  std::int32_t code_ = 0;
};

inline constexpr element_type element_type_undefined{0};
inline constexpr element_type element_type_dynamic{1};
inline constexpr element_type element_type_boolean{2};
inline constexpr element_type element_type_bf16{3};
inline constexpr element_type element_type_f16{4};
inline constexpr element_type element_type_f32{5};
inline constexpr element_type element_type_f64{6};
inline constexpr element_type element_type_i4{7};
inline constexpr element_type element_type_i8{8};
inline constexpr element_type element_type_i16{9};
inline constexpr element_type element_type_i32{10};
inline constexpr element_type element_type_i64{11};
inline constexpr element_type element_type_u1{12};
inline constexpr element_type element_type_u2{13};
inline constexpr element_type element_type_u3{14};
inline constexpr element_type element_type_u4{15};
inline constexpr element_type element_type_u6{16};
inline constexpr element_type element_type_u8{17};
inline constexpr element_type element_type_u16{18};
inline constexpr element_type element_type_u32{19};
inline constexpr element_type element_type_u64{20};
inline constexpr element_type element_type_nf4{21};
inline constexpr element_type element_type_f8e4m3{22};
inline constexpr element_type element_type_f8e5m2{23};
inline constexpr element_type element_type_string{24};
inline constexpr element_type element_type_f4e2m1{25};
inline constexpr element_type element_type_f8e8m0{26};

// Number of element-type codes (0 to 26).
inline constexpr std::int32_t element_type_code_count = 27;

struct INFERIUM_API element_type_info {
  std::uint64_t bit_width;  // all bits set for undefined, 0 for dynamic
  bool is_real;
  bool is_signed;
  bool is_quantizable;
  const char* type_name;
  const char* short_name;  // the printed name
};

// The property row of a code; a code outside 0 to 26 is a general error.
INFERIUM_API element_type_info element_type_describe(std::int32_t code);

INFERIUM_API std::uint64_t element_type_bit_width(element_type t);
// (width + 7) / 8 in unsigned 64-bit arithmetic: 0 for undefined and dynamic.
INFERIUM_API std::uint64_t element_type_byte_size(element_type t);
INFERIUM_API bool element_type_is_real(element_type t);
INFERIUM_API bool element_type_is_signed(element_type t);
INFERIUM_API bool element_type_is_quantizable(element_type t);
// False only for dynamic (undefined counts as static).
INFERIUM_API bool element_type_is_static(element_type t);
// Not real and not boolean: undefined, dynamic and string count as integral numbers.
INFERIUM_API bool element_type_is_integral_number(element_type t);
inline std::int32_t element_type_code(element_type t) { return t.code(); }
INFERIUM_API std::string element_type_name(element_type t);
INFERIUM_API std::ostream& element_type_print(std::ostream& out, element_type t);

// True when either type is dynamic or both are equal.
INFERIUM_API bool element_type_compatible(element_type a, element_type b);
// Stores the merged type of `a` and `b` in `destination`; two different static types give false
// and leave `destination` as it was.
INFERIUM_API bool element_type_merge(element_type& destination, element_type a, element_type b);

// The name table: one entry {short name, code} per code, in code order.
INFERIUM_API const enum_text_table& element_type_name_table();
// Entries {alias text, code}, looked up by exact text when reading from a stream.
INFERIUM_API const std::vector<enum_text_entry>& element_type_alias_table();
// The element types that stream reading tries by short name after the aliases (every code but
// undefined, which a failed read leaves in a default destination anyway).
INFERIUM_API const std::vector<element_type>& element_type_known_list();

// The short name of a code through the name table; an unknown code is a check failure.
INFERIUM_API const std::string& element_type_check_known(std::int32_t code);
// The code whose short name equals `text` without regard to letter case; no match is a check failure.
INFERIUM_API std::int32_t element_type_from_name(std::string_view text);
// The text constructor: exact, case-sensitive texts; any other text is a general error.
INFERIUM_API element_type element_type_from_text(std::string_view text);
// Reads one whitespace-delimited word; a word that matches nothing leaves `destination` unchanged.
INFERIUM_API std::istream& element_type_read(std::istream& in, element_type& destination);

inline std::ostream& operator<<(std::ostream& out, element_type t) { return element_type_print(out, t); }
inline std::istream& operator>>(std::istream& in, element_type& t) { return element_type_read(in, t); }

}  // namespace inferium::core

template <>
struct std::hash<inferium::core::element_type> {
  std::size_t operator()(inferium::core::element_type t) const noexcept {
    return std::hash<std::int32_t>()(t.code());
  }
};
