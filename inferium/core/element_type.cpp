/*
 * Holds one property row per element-type code and answers property queries by indexing that
 * table. The queries go through `row_of`, which rejects codes outside 0 to 26. Text is turned back
 * into a code along three separate paths: the exact-match list behind the text constructor, the
 * name table that ignores letter case, and stream reading, which tries aliases and then short
 * names. Rows, names and the literal codes in the text lists must all agree on the row order. The
 * lists are built on first use and stay unchanged afterwards.
 */
#include "inferium/core/element_type.hpp"

#include <array>
#include <limits>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {

// Being nonzero keeps undefined apart from dynamic, whose width 0 is what the static,
// compatibility and merge tests look for.
constexpr std::uint64_t undefined_width = std::numeric_limits<std::uint64_t>::max();

// Property rows in code order: width, real, signed, quantizable, type name, short name.
constexpr std::array<element_type_info, element_type_code_count> element_type_rows = {{
    {undefined_width, false, false, false, "undefined", "undefined"},
    {0, false, false, false, "dynamic", "dynamic"},
    {8, false, true, false, "bool", "boolean"},
    {16, true, true, false, "bfloat16", "bf16"},
    {16, true, true, false, "float16", "f16"},
    {32, true, true, false, "float", "f32"},
    {64, true, true, false, "double", "f64"},
    {4, false, true, true, "int4_t", "i4"},
    {8, false, true, true, "int8_t", "i8"},
    {16, false, true, false, "int16_t", "i16"},
    {32, false, true, true, "int32_t", "i32"},
    {64, false, true, false, "int64_t", "i64"},
    {1, false, false, false, "uint1_t", "u1"},
    {2, false, false, false, "uint2_t", "u2"},
    {3, false, false, false, "uint3_t", "u3"},
    {4, false, false, false, "uint4_t", "u4"},
    {6, false, false, false, "uint6_t", "u6"},
    {8, false, false, true, "uint8_t", "u8"},
    {16, false, false, false, "uint16_t", "u16"},
    {32, false, false, false, "uint32_t", "u32"},
    {64, false, false, false, "uint64_t", "u64"},
    {4, false, false, true, "nfloat4", "nf4"},
    {8, true, true, true, "f8e4m3", "f8e4m3"},
    {8, true, true, true, "f8e5m2", "f8e5m2"},
    {256, false, false, false, "string", "string"},
    {4, true, true, true, "f4e2m1", "f4e2m1"},
    {8, true, true, true, "f8e8m0", "f8e8m0"},
}};

constexpr const char* name_table_type_name = "element_type_id";
constexpr const char* unknown_code_text = "no element type has the code ";
constexpr const char* unknown_text_text = "not a text of any element type: ";

// Alias texts; those of codes 2 to 6 and 22 to 26 are also accepted by the text constructor.
constexpr const char* alias_boolean = "BOOL";
constexpr const char* alias_bf16 = "BF16";
constexpr const char* alias_f16 = "FP16";
constexpr const char* alias_f32 = "FP32";
constexpr const char* alias_f64 = "FP64";
constexpr const char* alias_f8e4m3 = "F8E4M3";
constexpr const char* alias_f8e5m2 = "F8E5M2";
constexpr const char* alias_string = "STRING";
constexpr const char* alias_f4e2m1 = "F4E2M1";
constexpr const char* alias_f8e8m0 = "F8E8M0";
// Second text of undefined accepted by the text constructor.
constexpr const char* alias_undefined = "UNSPECIFIED";

// The code is the array index, so the range test has to come first: the integer constructor of
// element_type stores whatever it is given, and -1 or 27 would otherwise read outside the table.
// The returned reference is to constant static data and stays valid.
const element_type_info& row_of(element_type t) {
  const std::int32_t code = t.code();
  if (code < 0 || code >= element_type_code_count) INFERIUM_THROW(unknown_code_text, code);
  return element_type_rows[static_cast<std::size_t>(code)];
}

// Has no range test, unlike `row_of`; the callers pass literal codes or codes counted from 0 or 1
// up to 26.
const char* short_name_of(std::int32_t code) {
  return element_type_rows[static_cast<std::size_t>(code)].short_name;
}

struct text_entry {
  const char* text;
  std::int32_t code;
};

// Texts of the text constructor in the order they are tried.
const std::vector<text_entry>& constructor_texts() {
  // No text appears twice, so the order affects only how many comparisons a lookup takes. The
  // literal codes are row indexes: "f16" maps to 4, the row of float16, and moving a row means
  // changing them too.
  static const std::vector<text_entry> texts = {
      {"f16", 4},
      {alias_f16, 4},
      {"f32", 5},
      {alias_f32, 5},
      {short_name_of(3), 3},
      {alias_bf16, 3},
      {"f64", 6},
      {alias_f64, 6},
      {"i4", 7},
      {"I4", 7},
      {"i8", 8},
      {"I8", 8},
      {"i16", 9},
      {"I16", 9},
      {"i32", 10},
      {"I32", 10},
      {"i64", 11},
      {"I64", 11},
      {"u1", 12},
      {"U1", 12},
      {"BIN", 12},
      {"bin", 12},
      {"u2", 13},
      {"U2", 13},
      {"u3", 14},
      {"U3", 14},
      {"u4", 15},
      {"U4", 15},
      {"u6", 16},
      {"U6", 16},
      {"u8", 17},
      {"U8", 17},
      {"u16", 18},
      {"U16", 18},
      {"u32", 19},
      {"U32", 19},
      {"u64", 20},
      {"U64", 20},
      {short_name_of(2), 2},
      {alias_boolean, 2},
      {short_name_of(24), 24},
      {alias_string, 24},
      {short_name_of(0), 0},
      {alias_undefined, 0},
      {short_name_of(1), 1},
      {"nf4", 21},
      {"NF4", 21},
      {short_name_of(22), 22},
      {alias_f8e4m3, 22},
      {short_name_of(23), 23},
      {alias_f8e5m2, 23},
      {short_name_of(25), 25},
      {alias_f4e2m1, 25},
      {short_name_of(26), 26},
      {alias_f8e8m0, 26},
  };
  return texts;
}

}  // namespace

// This does not recurse, because `element_type_from_text` builds its result with the integer
// constructor.
element_type::element_type(std::string_view text) : code_(element_type_from_text(text).code()) {}

element_type_info element_type_describe(std::int32_t code) { return row_of(element_type(code)); }

std::uint64_t element_type_bit_width(element_type t) { return row_of(t).bit_width; }
// For undefined the sum wraps: all bits set plus 7 is 6, and 6 / 8 is 0. Packed types round up to
// a whole byte, so u3 gives 10 / 8 = 1.
std::uint64_t element_type_byte_size(element_type t) { return (row_of(t).bit_width + 7) / 8; }
bool element_type_is_real(element_type t) { return row_of(t).is_real; }
bool element_type_is_signed(element_type t) { return row_of(t).is_signed; }
bool element_type_is_quantizable(element_type t) { return row_of(t).is_quantizable; }
bool element_type_is_static(element_type t) { return row_of(t).bit_width != 0; }
// Also true for nf4, whose row is marked not real; the f8 and f4 formats are marked real and give
// false.
bool element_type_is_integral_number(element_type t) {
  return !element_type_is_real(t) && !(t == element_type_boolean);
}
std::string element_type_name(element_type t) { return row_of(t).short_name; }
std::ostream& element_type_print(std::ostream& out, element_type t) { return out << row_of(t).short_name; }

// Undefined has a nonzero width, so it matches only itself and dynamic. Once `a` is dynamic, `b`
// is not looked up, so an out-of-range code in `b` raises no error then.
bool element_type_compatible(element_type a, element_type b) {
  return element_type_bit_width(a) == 0 || element_type_bit_width(b) == 0 || a == b;
}

// Dynamic yields to the other type: dynamic with f32 gives f32, and two dynamics give dynamic.
// Both inputs are copies, so `destination` may be the very variable that was passed as `a` or `b`.
bool element_type_merge(element_type& destination, element_type a, element_type b) {
  if (element_type_bit_width(a) == 0) {
    destination = b;
    return true;
  }
  // Here `a` is known to be static, so it is the result whether `b` is dynamic or equal. f32 with
  // f16 fails both tests and reaches the end without a write.
  if (element_type_bit_width(b) == 0 || a == b) {
    destination = a;
    return true;
  }
  return false;
}

const enum_text_table& element_type_name_table() {
  // The lambda runs once, on the first call; later calls return the same table, so references to
  // its names remain valid.
  static const enum_text_table table = [] {
    std::vector<enum_text_entry> entries;
    entries.reserve(element_type_code_count);
    for (std::int32_t code = 0; code < element_type_code_count; ++code)
      entries.push_back({short_name_of(code), code});
    return enum_text_table(name_table_type_name, std::move(entries));
  }();
  return table;
}

// Shorter than the constructor's list: "U2", "U3", "U6" and "UNSPECIFIED", for example, are
// accepted there but not here.
const std::vector<enum_text_entry>& element_type_alias_table() {
  static const std::vector<enum_text_entry> aliases = {
      {alias_boolean, 2}, {alias_bf16, 3},    {alias_f16, 4},     {alias_f32, 5},     {alias_f64, 6},
      {"I4", 7},          {"I8", 8},          {"U4", 15},         {"U8", 17},         {"I16", 9},
      {"I32", 10},        {"I64", 11},        {"BIN", 12},        {"U16", 18},        {"U32", 19},
      {"U64", 20},        {"NF4", 21},        {alias_f8e4m3, 22}, {alias_f8e5m2, 23}, {alias_string, 24},
      {alias_f4e2m1, 25}, {alias_f8e8m0, 26},
  };
  return aliases;
}

const std::vector<element_type>& element_type_known_list() {
  static const std::vector<element_type> known = [] {
    std::vector<element_type> list;
    // Starts at 1 to leave out undefined, so reading the word "undefined" from a stream matches
    // nothing.
    for (std::int32_t code = 1; code < element_type_code_count; ++code) list.emplace_back(code);
    return list;
  }();
  return known;
}

const std::string& element_type_check_known(std::int32_t code) {
  return enum_value_to_name(element_type_name_table(), code);
}

// Knows short names only: "F32" gives 5, while "FP32" is no entry and fails.
std::int32_t element_type_from_name(std::string_view text) {
  return enum_value_from_name(element_type_name_table(), text);
}

// Letter case counts here: "f32" and "FP32" both give code 5, but "F32" is not listed and raises
// the error.
element_type element_type_from_text(std::string_view text) {
  for (const text_entry& entry : constructor_texts()) {
    if (text == entry.text) return element_type(entry.code);
  }
  INFERIUM_THROW(unknown_text_text, text);
}

// When extraction fails, the word is empty, matches no entry, and the stream carries the failure.
// An unknown word is consumed without setting a failure state here, so a good stream does not
// prove that a type was read.
std::istream& element_type_read(std::istream& in, element_type& destination) {
  std::string word;
  in >> word;
  for (const enum_text_entry& alias : element_type_alias_table()) {
    if (alias.name == word) {
      destination = element_type(alias.value);
      return in;
    }
  }
  for (element_type t : element_type_known_list()) {
    if (word == short_name_of(t.code())) {
      destination = t;
      return in;
    }
  }
  return in;
}

}  // namespace inferium::core
