/*
 * Keeps a table from tensor formats to integer codes, together with short lists of formats and of
 * codes. Each is a function-local static, built on first use and then handed out by const
 * reference. translate_format_code() searches the table, while build_format_translation_tables()
 * forces the construction of the table and the lists ahead of their first real use.
 */
#include "inferium/startup/format_translation_tables.hpp"

#include <initializer_list>

namespace inferium::startup {

namespace {

format_list formats_of(std::initializer_list<gfx::format_code> codes) {
  format_list list;
  list.reserve(codes.size());
  for (const gfx::format_code code : codes) list.emplace_back(code);
  return list;
}

}  // namespace

// Codes repeat across rows: formats 55 and 0 both give 5, and 58, 110 and 2 all give 6. The table
// therefore can't be inverted to recover a format from its code.
const std::vector<std::pair<gfx::layout_format, std::int32_t>>& format_code_translation() {
  static const std::vector<std::pair<gfx::layout_format, std::int32_t>> table = [] {
    constexpr std::pair<gfx::format_code, std::int32_t> rows[] = {
        {55, 5},    {56, 25},  {57, 28},  {58, 6},   {59, 35},  {60, 26},  {61, 22},   {62, 21},   {63, 23},
        {110, 6},   {111, 32}, {112, 34}, {114, 43}, {113, 7},  {64, 73},  {118, 114}, {120, 115}, {119, 199},
        {116, 121}, {67, 75},  {73, 79},  {74, 122}, {75, 141}, {76, 225}, {127, 196}, {0, 5},     {1, 20},
        {7, 22},    {14, 21},  {15, 23},  {9, 26},   {11, 837}, {10, 835}, {12, 836},  {8, 25},    {2, 6},
        {13, 33},   {3, 7},    {16, 0},   {18, 84},  {20, 102}, {22, 78},  {23, 83},   {19, 128},  {21, 142},
        {24, 121},  {25, 127}, {29, 75},  {26, 538}, {44, 77},  {30, 89},  {31, 101},  {35, 389},  {41, 468},
        {45, 368},  {47, 369}, {46, 148}, {28, 116}, {32, 140}, {36, 443}};
    static_assert(std::size(rows) == 60);
    std::vector<std::pair<gfx::layout_format, std::int32_t>> t;
    t.reserve(std::size(rows));
    for (const auto& [format, code] : rows) t.emplace_back(gfx::layout_format(format), code);
    return t;
  }();
  return table;
}

// Scans the rows in order and compares the format code alone, not any description the layout
// format carries. The optional matters because 0 is a real result: format 16 translates to 0,
// while a format without a row gives an empty value.
std::optional<std::int32_t> translate_format_code(gfx::format_code format) {
  for (const auto& [key, code] : format_code_translation()) {
    if (key.code == format) return code;
  }
  return std::nullopt;
}

const format_list& plain_and_blocked_formats() {
  static const format_list list = formats_of({0, 2, 3, 22});
  return list;
}
const format_list& batch_blocked_formats() {
  static const format_list list = formats_of({0, 26, 27});
  return list;
}
// Equal in content to the second and third float lists but a separate object, so a change here
// doesn't reach the others.
const code_list& float_codes_first() {
  static const code_list list = {5, 4};
  return list;
}
const format_list& planar_formats() {
  static const format_list list = formats_of({0, 2});
  return list;
}
const code_list& float_codes_second() {
  static const code_list list = {5, 4};
  return list;
}
const code_list& integer_codes() {
  // The element codes of the signed 8, 32 and 64-bit and the unsigned 8-bit integers.
  static const code_list list = {8, 10, 11, 17};
  return list;
}
const format_list& layout_name_formats() {
  static const format_list list = formats_of({0, 7, 6, 2});
  return list;
}
const format_list& feature_blocked_formats() {
  static const format_list list = formats_of({22, 23, 29, 45, 44});
  return list;
}
const code_list& float_codes_third() {
  static const code_list list = {5, 4};
  return list;
}
const code_list& float_and_integer_codes() {
  static const code_list list = {5, 4, 10};
  return list;
}

// The first format list is built before the translation table; this order holds only for statics
// that no earlier call has touched.
void build_format_translation_tables() {
  (void)plain_and_blocked_formats();
  (void)format_code_translation();
  (void)batch_blocked_formats();
  (void)float_codes_first();
  (void)planar_formats();
  (void)float_codes_second();
  (void)integer_codes();
  (void)layout_name_formats();
  (void)feature_blocked_formats();
  (void)float_codes_third();
  (void)float_and_integer_codes();
}

}  // namespace inferium::startup
