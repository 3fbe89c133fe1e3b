/*
 * Translates enumeration values to names and back by scanning small tables from front to back.
 * Both lookups stop at the first match, so entry order decides which name a value prints with when
 * it has several. Each table is a function-local static, built once on the first call, and the
 * lookups hand out references into it or plain values. A failed lookup ends in a check failure
 * that names the table.
 */
#include "inferium/core/enum_names.hpp"

#include <cctype>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {

// Message texts shared by every table.
constexpr const char* no_name_for_value_text = "no name is listed for this value in ";
constexpr const char* name_quote_text = "'";
constexpr const char* unknown_name_text = " is not a name in ";

// Entry names used by more than one table.
constexpr const char* name_none = "none";
constexpr const char* name_explicit = "explicit";
constexpr const char* name_numpy = "numpy";
constexpr const char* name_axis = "axis";
constexpr const char* name_bidirectional = "bidirectional";
constexpr const char* name_max = "max";

// Unequal lengths are settled first, which also keeps the index within `b` in the loop. Two empty
// texts count as equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is defined only for unsigned char values and EOF, so the casts are needed for
    // bytes that are negative as plain char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

enum_text_table::enum_text_table(std::string type_name, std::vector<enum_text_entry> entries)
    : type_name_(std::move(type_name)), entries_(std::move(entries)) {}

// The result refers to the string held in the table, so it must not be used after the table is
// gone.
const std::string& enum_value_to_name(const enum_text_table& table, std::int32_t value) {
  const enum_text_entry* found = nullptr;
  for (const enum_text_entry& entry : table.entries()) {
    if (entry.value == value) {
      found = &entry;
      break;
    }
  }
  // The dereference below relies on this check not continuing when no entry was found.
  INFERIUM_CHECK(found != nullptr, no_name_for_value_text, table.type_name());
  return found->name;
}

std::int32_t enum_value_from_name(const enum_text_table& table, std::string_view text) {
  const enum_text_entry* found = nullptr;
  for (const enum_text_entry& entry : table.entries()) {
    if (equal_ignoring_case(entry.name, text)) {
      found = &entry;
      break;
    }
  }
  INFERIUM_CHECK(found != nullptr, name_quote_text, text, name_quote_text, unknown_name_text,
                 table.type_name());
  return found->value;
}

// The name is looked up before anything is written, so a failed lookup leaves no partial output.
std::ostream& enum_value_print(std::ostream& out, const enum_text_table& table, std::int32_t value) {
  return out << enum_value_to_name(table, value);
}

const enum_text_table& broadcast_kind_names() {
  // Value 0 has two names: both "none" and "explicit" read back as 0, but 0 prints as "none"
  // because that entry comes first.
  static const enum_text_table table("two-input broadcast kinds",
                                     {{name_none, 0}, {name_explicit, 0}, {name_numpy, 1}, {name_axis, 2}});
  return table;
}

const enum_text_table& broadcast_kind_ext_names() {
  // The same two names share 0 here in the opposite order, so 0 prints as "explicit". Swapping
  // them would change the printed text but not what can be read.
  static const enum_text_table table(
      "broadcast kind (ext.)",
      {{name_explicit, 0}, {name_none, 0}, {name_numpy, 1}, {name_axis, 2}, {name_bidirectional, 3}});
  return table;
}

const enum_text_table& enum_names_s24a() {
  static const enum_text_table table("pooling reducer", {{"avg", 0}, {name_max, 1}});
  return table;
}

const enum_text_table& enum_names_s21() {
  static const enum_text_table table("pad fill method",
                                     {{"constant", 0}, {"edge", 1}, {"reflect", 2}, {"symmetric", 3}});
  return table;
}

const enum_text_table& enum_names_s20() {
  static const enum_text_table table(
      "auto-pad policy", {{name_explicit, 0}, {"same_upper", 1}, {"same_lower", 2}, {"valid", 3}});
  return table;
}

const enum_text_table& enum_names_s25() {
  // The values are out of order, which does no harm: lookups compare the stored value and never
  // use the position as an index.
  static const enum_text_table table("random value convention",
                                     {{"pytorch", 1}, {"tensorflow", 0}, {"stub", 2}});
  return table;
}

const enum_text_table& enum_names_s24b() {
  static const enum_text_table table("recurrent sequence sweep direction",
                                     {{"forward", 0}, {"reverse", 1}, {name_bidirectional, 2}});
  return table;
}

const enum_text_table& enum_names_s16() {
  static const enum_text_table table("pool length rounding", {{"floor", 0}, {"ceil", 1}, {"ceil_trunc", 2}});
  return table;
}

const enum_text_table& enum_names_s26a() {
  // "min" stands first but has value 1; 0 still prints as "max".
  static const enum_text_table table("k-selection mode", {{"min", 1}, {name_max, 0}});
  return table;
}

const enum_text_table& enum_names_s26b() {
  static const enum_text_table table("k-selection ordering", {{name_none, 0}, {"index", 1}, {"value", 2}});
  return table;
}

}  // namespace inferium::core
