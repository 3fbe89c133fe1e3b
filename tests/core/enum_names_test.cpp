/*
 * Checks the enum name tables against a list of expected shapes, then runs the lookups that turn a
 * name into a value, a value into a name, and a value into stream output. The shape list holds
 * name lengths and values, not the names, so texts are compared only between tables and inside the
 * lookups. Two loops walk that list, so a table added to it gets both the shape test and the
 * read-back test. A failed lookup has to raise check_failure_error with the table's type name in
 * its text.
 */
#include "inferium/core/enum_names.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

struct table_shape {
  const char* label;
  const enum_text_table& (*getter)();
  std::size_t type_name_length;
  std::vector<std::pair<std::size_t, std::int32_t>> entries;  // {name length, value} in table order
};

// Entry order is part of the expectation, because the first entry with a value is the one printed
// for it. In both broadcast tables 0 belongs to a 4-letter and an 8-letter name, but in opposite
// order, so 0 prints as the 4-letter name from one and the 8-letter name from the other.
const table_shape table_shapes[] = {
    {"broadcast_kind_names", broadcast_kind_names, 25, {{4, 0}, {8, 0}, {5, 1}, {4, 2}}},
    {"broadcast_kind_ext_names", broadcast_kind_ext_names, 21, {{8, 0}, {4, 0}, {5, 1}, {4, 2}, {13, 3}}},
    {"enum_names_s24a", enum_names_s24a, 15, {{3, 0}, {3, 1}}},
    {"enum_names_s21", enum_names_s21, 15, {{8, 0}, {4, 1}, {7, 2}, {9, 3}}},
    {"enum_names_s20", enum_names_s20, 15, {{8, 0}, {10, 1}, {10, 2}, {5, 3}}},
    {"enum_names_s25", enum_names_s25, 23, {{7, 1}, {10, 0}, {4, 2}}},
    {"enum_names_s24b", enum_names_s24b, 34, {{7, 0}, {7, 1}, {13, 2}}},
    {"enum_names_s16", enum_names_s16, 20, {{5, 0}, {4, 1}, {10, 2}}},
    {"enum_names_s26a", enum_names_s26a, 16, {{3, 1}, {3, 0}}},
    {"enum_names_s26b", enum_names_s26b, 20, {{4, 0}, {5, 1}, {5, 2}}},
};

std::string upper(const std::string& text) {
  std::string out = text;
  // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(EnumTables, ShapesAndUniqueNames) {
  for (const table_shape& shape : table_shapes) {
    SCOPED_TRACE(shape.label);
    const enum_text_table& table = shape.getter();
    // The getter must hand out the same object on each call; a table rebuilt per call would fail
    // here.
    EXPECT_EQ(&shape.getter(), &table);
    EXPECT_EQ(table.type_name().size(), shape.type_name_length);
    // This has to be an ASSERT: the loop below indexes the table by the shape's size and would
    // read past the end of a shorter table.
    ASSERT_EQ(table.entries().size(), shape.entries.size());
    for (std::size_t i = 0; i < shape.entries.size(); ++i) {
      EXPECT_EQ(table.entries()[i].name.size(), shape.entries[i].first) << i;
      EXPECT_EQ(table.entries()[i].value, shape.entries[i].second) << i;
      // Lookup ignores case and stops at the first match, so a later name differing only in case
      // could not be reached by name.
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_NE(upper(table.entries()[i].name), upper(table.entries()[j].name));
    }
  }
}

TEST(EnumTables, SharedTexts) {
  auto name = [](const enum_text_table& table, std::size_t index) { return table.entries()[index].name; };
  const enum_text_table& kind = broadcast_kind_names();
  const enum_text_table& ext = broadcast_kind_ext_names();
  EXPECT_EQ(name(kind, 0), name(ext, 1));
  EXPECT_EQ(name(kind, 1), name(ext, 0));
  EXPECT_EQ(name(kind, 2), name(ext, 2));
  EXPECT_EQ(name(kind, 3), name(ext, 3));
  EXPECT_EQ(name(ext, 4), name(enum_names_s24b(), 2));
  EXPECT_EQ(name(ext, 0), name(enum_names_s20(), 0));
  EXPECT_EQ(name(kind, 0), name(enum_names_s26b(), 0));
  EXPECT_EQ(name(enum_names_s24a(), 1), name(enum_names_s26a(), 1));
}

TEST(EnumTables, EveryNameReadsBackInAnyCaseAndEveryValuePrintsItsFirstName) {
  for (const table_shape& shape : table_shapes) {
    SCOPED_TRACE(shape.label);
    const enum_text_table& table = shape.getter();
    for (const enum_text_entry& entry : table.entries()) {
      EXPECT_EQ(enum_value_from_name(table, entry.name), entry.value);
      EXPECT_EQ(enum_value_from_name(table, upper(entry.name)), entry.value);
      // Finds the entry that wins for this value. For entry 1 of broadcast_kind_names (value 0) it
      // is entry 0, so the 8-letter name reads as 0 but 0 prints as the 4-letter name.
      const enum_text_entry* first = &entry;
      for (const enum_text_entry& e : table.entries()) {
        if (e.value == entry.value) {
          first = &e;
          break;
        }
      }
      // Compares addresses, not texts: the lookup must return a reference to the string inside the
      // table, not to a copy.
      EXPECT_EQ(&enum_value_to_name(table, entry.value), &first->name);
      std::ostringstream out;
      enum_value_print(out, table, entry.value);
      EXPECT_EQ(out.str(), first->name);
    }
  }
  // Value 0 prints differently in the two broadcast tables.
  EXPECT_NE(enum_value_to_name(broadcast_kind_names(), 0), enum_value_to_name(broadcast_kind_ext_names(), 0));
}

TEST(EnumTables, NamesDifferingOnlyInCaseResolveToTheFirstEntry) {
  const enum_text_table table("test kinds", {{"Ab", 1}, {"aB", 2}, {"c", 3}, {"c2", 3}});
  EXPECT_EQ(enum_value_from_name(table, "ab"), 1);
  // Even the exact spelling of the second entry gives 1, since the match is the first one ignoring
  // case and exact matches get no preference. The value 2 still prints as "aB".
  EXPECT_EQ(enum_value_from_name(table, "aB"), 1);
  EXPECT_EQ(enum_value_from_name(table, "C2"), 3);
  EXPECT_EQ(enum_value_to_name(table, 3), "c");
  EXPECT_EQ(enum_value_to_name(table, 2), "aB");
}

TEST(EnumTables, MissingValuesAndNamesAreCheckFailuresNamingTheTable) {
  const enum_text_table& table = broadcast_kind_names();
  // The table covers 0 to 2, so -1 and 3 lie just outside it on either side.
  for (std::int32_t value : {-1, 3, 1 << 30}) {
    try {
      enum_value_to_name(table, value);
      FAIL() << value;
    } catch (const check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(table.type_name()), std::string::npos) << e.what();
    }
    std::ostringstream out;
    EXPECT_THROW(enum_value_print(out, table, value), check_failure_error);
    // The lookup has to fail before anything is written, so the stream stays untouched.
    EXPECT_EQ(out.str(), "");
  }
  for (const char* text : {"nonee", "", "non", "bidirectional", "none "}) {
    try {
      enum_value_from_name(table, text);
      FAIL() << text;
    } catch (const check_failure_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(table.type_name()), std::string::npos) << what;
      // The rejected text must appear in quotes, which keeps an empty text or a trailing space
      // visible in the message.
      EXPECT_NE(what.find(std::string("'") + text + "'"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace inferium::core
