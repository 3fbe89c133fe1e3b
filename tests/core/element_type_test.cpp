/*
 * Checks the element type codes 0 to 26 against a hand-written property table and then the ways
 * between a type and its text. Three readers differ in what they accept: the name lookup ignores
 * case, the text constructor takes a fixed set of spellings exactly, and the stream reader takes
 * aliases and short names. They also fail differently, with a check failure, a general error
 * quoting the text, and an unchanged destination. Merging and compatibility of types are covered
 * in between.
 */
#include "inferium/core/element_type.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <set>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::core {
namespace {

// The width reported for code 0, whose byte size is nevertheless 0.
constexpr std::uint64_t all_bits = std::numeric_limits<std::uint64_t>::max();

// Expected properties of one code. Names are given by length and by whether the two names agree,
// not as text.
struct property_row {
  std::int32_t code;
  std::uint64_t width;
  bool real, is_signed, quantizable;
  std::size_t short_name_length;
  bool type_name_same;  // type name is the same text as the short name
  // Widths below 8 bits still take one byte, so 1, 3 and 6 bits all give 1.
  std::uint64_t byte_size;
};

// The property table, with the byte size worked out by hand.
const property_row property_rows[] = {
    {0, all_bits, 0, 0, 0, 9, true, 0}, {1, 0, 0, 0, 0, 7, true, 0},    {2, 8, 0, 1, 0, 7, false, 1},
    {3, 16, 1, 1, 0, 4, false, 2},      {4, 16, 1, 1, 0, 3, false, 2},  {5, 32, 1, 1, 0, 3, false, 4},
    {6, 64, 1, 1, 0, 3, false, 8},      {7, 4, 0, 1, 1, 2, false, 1},   {8, 8, 0, 1, 1, 2, false, 1},
    {9, 16, 0, 1, 0, 3, false, 2},      {10, 32, 0, 1, 1, 3, false, 4}, {11, 64, 0, 1, 0, 3, false, 8},
    {12, 1, 0, 0, 0, 2, false, 1},      {13, 2, 0, 0, 0, 2, false, 1},  {14, 3, 0, 0, 0, 2, false, 1},
    {15, 4, 0, 0, 0, 2, false, 1},      {16, 6, 0, 0, 0, 2, false, 1},  {17, 8, 0, 0, 1, 2, false, 1},
    {18, 16, 0, 0, 0, 3, false, 2},     {19, 32, 0, 0, 0, 3, false, 4}, {20, 64, 0, 0, 0, 3, false, 8},
    {21, 4, 0, 0, 1, 3, false, 1},      {22, 8, 1, 1, 1, 6, true, 1},   {23, 8, 1, 1, 1, 6, true, 1},
    {24, 256, 0, 0, 0, 6, true, 32},    {25, 4, 1, 1, 1, 6, true, 1},   {26, 8, 1, 1, 1, 6, true, 1},
};

TEST(ElementType, PropertyTable) {
  std::set<std::string> short_names;
  for (const property_row& row : property_rows) {
    SCOPED_TRACE(row.code);
    const element_type t(row.code);
    const element_type_info info = element_type_describe(row.code);
    EXPECT_EQ(info.bit_width, row.width);
    EXPECT_EQ(info.is_real, row.real);
    EXPECT_EQ(info.is_signed, row.is_signed);
    EXPECT_EQ(info.is_quantizable, row.quantizable);
    EXPECT_EQ(std::string(info.short_name).size(), row.short_name_length);
    EXPECT_EQ(std::string(info.type_name) == info.short_name, row.type_name_same);
    EXPECT_EQ(element_type_bit_width(t), row.width);
    EXPECT_EQ(element_type_byte_size(t), row.byte_size);
    EXPECT_EQ(element_type_is_real(t), row.real);
    EXPECT_EQ(element_type_is_signed(t), row.is_signed);
    EXPECT_EQ(element_type_is_quantizable(t), row.quantizable);
    // Code 1 is the only one that is not static; code 0 counts as static.
    EXPECT_EQ(element_type_is_static(t), row.code != 1);
    // Everything that is neither real nor code 2 counts as an integral number, which takes in
    // codes 0, 1 and 24 as well.
    EXPECT_EQ(element_type_is_integral_number(t), !row.real && row.code != 2);
    EXPECT_EQ(element_type_code(t), row.code);
    EXPECT_EQ(element_type_name(t), info.short_name);
    std::ostringstream printed;
    printed << t;
    EXPECT_EQ(printed.str(), info.short_name);
    short_names.insert(info.short_name);
  }
  // The set drops duplicates, so equal sizes prove that no two codes share a short name. Looking a
  // type up by name depends on that.
  EXPECT_EQ(short_names.size(), std::size(property_rows));
}

TEST(ElementType, NamedConstantsHaveTheirCodes) {
  const std::pair<element_type, std::int32_t> rows[] = {
      {element_type_boolean, 2}, {element_type_bf16, 3},   {element_type_f16, 4},  {element_type_f32, 5},
      {element_type_f64, 6},     {element_type_i8, 8},     {element_type_i16, 9},  {element_type_i32, 10},
      {element_type_i64, 11},    {element_type_u8, 17},    {element_type_u16, 18}, {element_type_u32, 19},
      {element_type_u64, 20},    {element_type_string, 24}};
  for (const auto& [t, code] : rows) EXPECT_EQ(t.code(), code);
  // A default-constructed type is the undefined one, not the dynamic one.
  EXPECT_EQ(element_type().code(), 0);
}

TEST(ElementType, CodesOutsideTheTableAreGeneralErrorsNamingTheCode) {
  // The table ends at 26, so -1 and 27 are the nearest codes outside it on either side.
  for (std::int32_t code : {-1, 27, 1000}) {
    SCOPED_TRACE(code);
    // The check failure handler stands first, so that such an error fails the test here and cannot
    // be taken for the general error expected below.
    try {
      element_type_describe(code);
      FAIL();
    } catch (const check_failure_error&) {
      FAIL() << "expected a general error";
    } catch (const general_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(code)), std::string::npos) << e.what();
    }
    EXPECT_THROW(element_type_name(element_type(code)), general_error);
    EXPECT_THROW(element_type_is_real(element_type(code)), general_error);
    std::ostringstream out;
    EXPECT_THROW(out << element_type(code), general_error);
  }
}

TEST(ElementType, CompatibleAndMerge) {
  struct row {
    element_type a, b;
    bool compatible;
    bool merges;
    element_type merged;
  };
  const element_type dyn = element_type_dynamic, undef = element_type_undefined;
  const element_type f32 = element_type_f32, i32 = element_type_i32;
  const row rows[] = {
      {dyn, f32, true, true, f32},
      {f32, dyn, true, true, f32},
      {dyn, dyn, true, true, dyn},
      {f32, f32, true, true, f32},
      {f32, i32, false, false, f32},
      {undef, undef, true, true, undef},
      {undef, dyn, true, true, undef},
      {dyn, undef, true, true, undef},
      {undef, f32, false, false, f32},
      {f32, undef, false, false, f32},
      {element_type_u1, element_type_u8, false, false, f32},
  };
  // The dynamic type gives way to whatever it meets, the undefined type included. Undefined itself
  // matches only undefined or dynamic, so with f32 the merge fails.
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.a << " " << r.b);
    EXPECT_EQ(element_type_compatible(r.a, r.b), r.compatible);
    // The destination starts as f32 so that an untouched destination shows as f32.
    element_type destination = element_type_f32;
    EXPECT_EQ(element_type_merge(destination, r.a, r.b), r.merges);
    EXPECT_EQ(destination, r.merged);
  }
}

TEST(ElementTypeNames, NameTableListsShortNamesInCodeOrder) {
  const enum_text_table& table = element_type_name_table();
  EXPECT_EQ(table.type_name().size(), 15u);
  // Stops the test on a wrong size, because the loop below indexes the entries directly.
  ASSERT_EQ(table.entries().size(), 27u);
  for (std::int32_t code = 0; code < 27; ++code) {
    EXPECT_EQ(table.entries()[code].value, code);
    EXPECT_EQ(table.entries()[code].name, element_type_name(element_type(code)));
    // For a known code the check returns its name.
    EXPECT_EQ(element_type_check_known(code), element_type_name(element_type(code)));
  }
  // Repeated calls must hand out the same table object, not an equal copy.
  EXPECT_EQ(&element_type_name_table(), &table);
}

TEST(ElementTypeNames, FromNameIgnoresCase) {
  for (std::int32_t code = 0; code < 27; ++code) {
    std::string name = element_type_name(element_type(code));
    std::string upper = name, mixed = name;
    // Builds an upper-case form and one with every second character raised, so "nf4" is tried as
    // "NF4" and "Nf4" too.
    for (std::size_t i = 0; i < name.size(); ++i) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF.
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      if (i % 2 == 0) mixed[i] = upper[i];
    }
    EXPECT_EQ(element_type_from_name(name), code);
    EXPECT_EQ(element_type_from_name(upper), code);
    EXPECT_EQ(element_type_from_name(mixed), code);
  }
}

TEST(ElementTypeNames, LookupFailuresAreCheckFailures) {
  const std::string type_name = element_type_name_table().type_name();
  try {
    element_type_from_name("f33");
    FAIL();
  } catch (const check_failure_error& e) {
    const std::string what = e.what();
    // The message must name both the rejected text and the type whose table was searched.
    EXPECT_NE(what.find("f33"), std::string::npos) << what;
    EXPECT_NE(what.find(type_name), std::string::npos) << what;
  }
  // A prefix or an extension of a name is not the name.
  EXPECT_THROW(element_type_from_name("f3"), check_failure_error);
  EXPECT_THROW(element_type_from_name("f322"), check_failure_error);
  EXPECT_THROW(element_type_from_name(""), check_failure_error);
  for (std::int32_t code : {-1, 27}) {
    try {
      // The same codes raise a different error here than in element_type_describe, which throws a
      // general error that is not a check failure.
      element_type_check_known(code);
      FAIL();
    } catch (const check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(type_name), std::string::npos) << e.what();
    }
  }
}

TEST(ElementTypeNames, AliasTable) {
  // Alias lengths by code.
  const std::pair<std::int32_t, std::size_t> expected[] = {
      {2, 4},  {3, 4},  {4, 4},  {5, 4},  {6, 4},  {7, 2},  {8, 2},  {15, 2}, {17, 2}, {9, 3},  {10, 3},
      {11, 3}, {12, 3}, {18, 3}, {19, 3}, {20, 3}, {21, 3}, {22, 6}, {23, 6}, {24, 6}, {25, 6}, {26, 6}};
  const std::vector<enum_text_entry>& aliases = element_type_alias_table();
  ASSERT_EQ(aliases.size(), std::size(expected));
  // Comparing sets leaves the order of the alias table free; only the pairs of code and text
  // length are fixed.
  std::set<std::pair<std::int32_t, std::size_t>> want(std::begin(expected), std::end(expected)), got;
  std::set<std::string> texts;
  for (const enum_text_entry& alias : aliases) {
    got.insert({alias.value, alias.name.size()});
    texts.insert(alias.name);
    // An alias never reads as another type's short name.
    for (std::int32_t code = 0; code < 27; ++code) {
      if (code != alias.value) {
        // An alias equal to another type's short name would make that word ambiguous for a reader
        // that accepts both.
        EXPECT_NE(alias.name, element_type_name(element_type(code)));
      }
    }
    // Aliases of the whole-byte float, boolean and string types are texts of the text constructor.
    if ((alias.value >= 2 && alias.value <= 6) || alias.value >= 22) {
      EXPECT_EQ(element_type_from_text(alias.name).code(), alias.value) << alias.name;
    }
  }
  EXPECT_EQ(got, want);
  // No text may appear twice, or one alias could stand for two types.
  EXPECT_EQ(texts.size(), aliases.size());
}

TEST(ElementTypeText, ConstructorAcceptsItsTexts) {
  const std::pair<const char*, std::int32_t> rows[] = {
      {"f16", 4},  {"f32", 5},  {"f64", 6},  {"i4", 7},   {"I4", 7},   {"i8", 8},   {"I8", 8},
      {"i16", 9},  {"I16", 9},  {"i32", 10}, {"I32", 10}, {"i64", 11}, {"I64", 11}, {"u1", 12},
      {"U1", 12},  {"BIN", 12}, {"bin", 12}, {"u2", 13},  {"U2", 13},  {"u3", 14},  {"U3", 14},
      {"u4", 15},  {"U4", 15},  {"u6", 16},  {"U6", 16},  {"u8", 17},  {"U8", 17},  {"u16", 18},
      {"U16", 18}, {"u32", 19}, {"U32", 19}, {"u64", 20}, {"U64", 20}, {"nf4", 21}, {"NF4", 21},
  };
  for (const auto& [text, code] : rows) {
    // The free function and the constructors from a C string and from std::string must agree on
    // every text.
    EXPECT_EQ(element_type_from_text(text).code(), code) << text;
    EXPECT_EQ(element_type(text).code(), code) << text;
    EXPECT_EQ(element_type(std::string(text)).code(), code) << text;
  }
  // Codes whose accepted texts include their short names.
  for (std::int32_t code : {0, 1, 2, 3, 22, 23, 24, 25, 26})
    EXPECT_EQ(element_type_from_text(element_type_name(element_type(code))).code(), code);
  EXPECT_EQ(element_type_from_text("UNSPECIFIED").code(), 0);
}

TEST(ElementTypeText, ConstructorIsCaseSensitiveAndRejectsOtherTexts) {
  for (const char* text : {"F16", "F32", "Bf16", "BOOLEAN", "Boolean", "Nf4", "DYNAMIC", "I1", "u5", "",
                           " f32", "f32 ", "fp16", "String"}) {
    // Case and blanks count here: "Nf4" is refused although "nf4" and "NF4" are accepted, and
    // nothing is trimmed from " f32" or "f32 ".
    testing::expect_general_error_quoting(text, [&] { element_type_from_text(text); });
  }
}

TEST(ElementTypeText, StreamRead) {
  struct row {
    const char* input;
    std::int32_t expected;  // -1: the destination is left unchanged
    const char* rest;       // what the stream holds after the word
  };
  const row rows[] = {
      {"FP32", 5, ""},
      {"f32", 5, ""},
      {"  i8 tail", 8, " tail"},
      {"BIN", 12, ""},
      {"u1", 12, ""},
      {"NF4", 21, ""},
      {"U4", 15, ""},
      {"dynamic", 1, ""},
      {"F8E5M2", 23, ""},
      {"string\n", 24, "\n"},
      // No alias and no short name: lower-case aliases and upper-case short names do not read.
      {"U2", -1, ""},
      {"fp32", -1, ""},
      {"F32", -1, ""},
      {"bogus x", -1, " x"},
      {"", -1, ""},
      {"undefined", -1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.input);
    std::istringstream in(r.input);
    // Starts as u64, code 20, which no row expects as a result, so a value left unchanged can be
    // recognised.
    element_type t = element_type_u64;
    // An unknown word is not reported by an exception. "U2" leaves the value alone, although the
    // text constructor reads it as code 13.
    EXPECT_NO_THROW(element_type_read(in, t));
    EXPECT_EQ(t.code(), r.expected < 0 ? 20 : r.expected);
    std::string rest;
    // With a null character as delimiter, getline takes everything that is left, line ends
    // included. The reader skips leading blanks and stops before the blank after the word, so "
    // i8 tail" leaves " tail"; an unknown word is consumed as well.
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, r.rest);
  }
}

TEST(ElementTypeText, PrintedNamesReadBack) {
  // Starts at 1 because the printed name of code 0 does not read back.
  for (std::int32_t code = 1; code < 27; ++code) {
    std::stringstream text;
    // Two names in one stream show that the first read stops at the blank and leaves the second
    // name whole.
    text << element_type(code) << ' ' << element_type(code);
    element_type a, b;
    text >> a >> b;
    EXPECT_EQ(a.code(), code);
    EXPECT_EQ(b.code(), code);
  }
}

}  // namespace
}  // namespace inferium::core
