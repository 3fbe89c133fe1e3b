/*
 * Checks the four box encoding enumerations, which share the names corner and center but remain
 * separate types. One templated helper takes an enumeration with its table and runs name lookup
 * both ways, then writes through the adapter and through an attribute visitor. The set of type
 * names is shared by the four calls, so two tables with the same type name fail the test. The last
 * step tries to pass a value of one enumeration to the adapter of another.
 */
#include "inferium/ops/detection/box_encoding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// E must be the enumeration that the table describes. The caller keeps type_names alive between
// calls, so running the same table twice with one set fails at the insert.
template <typename E>
void expect_encoding_table(const core::enum_text_table& table, std::set<std::string>& type_names) {
  EXPECT_EQ(table.type_name().size(), 42u);
  EXPECT_TRUE(type_names.insert(table.type_name()).second) << table.type_name();
  EXPECT_EQ(core::enum_value_to_name(table, 0), "corner");
  EXPECT_EQ(core::enum_value_to_name(table, 1), "center");
  // Letter case is ignored in lookups, but spaces are not trimmed: the padded texts below must
  // throw.
  for (const char* text : {"center", "CENTER", "CeNtEr"})
    EXPECT_EQ(core::enum_value_from_name(table, text), 1) << text;
  EXPECT_EQ(core::enum_value_from_name(table, "Corner"), 0);
  EXPECT_THROW(core::enum_value_from_name(table, " center"), core::check_failure_error);
  EXPECT_THROW(core::enum_value_from_name(table, "corner "), core::check_failure_error);
  // 2 and -1 are the nearest values outside the valid range 0 to 1.
  for (std::int32_t v : {2, -1}) {
    try {
      core::enum_value_to_name(table, v);
      // Reached only if the lookup did not throw. The failure is not fatal, so the other value is
      // still tried.
      ADD_FAILURE() << v;
    } catch (const core::check_failure_error& e) {
      // The message has to contain the type name, since the value names alone cannot tell the four
      // tables apart.
      EXPECT_NE(std::string(e.what()).find(table.type_name()), std::string::npos);
    }
  }

  E field = E::corner;
  enum_text_adapter<E> adapter(field, table);
  // The adapter takes either a held E or a text.
  adapter.set_from_any(core::make_any_value(E::center));
  EXPECT_EQ(field, E::center);
  adapter.set_from_any(core::any_value("CORNER"));
  EXPECT_EQ(field, E::corner);
  // Moves the field off corner, so that a refused write that reset it to the first value would
  // show in the last check.
  adapter.set_from_any(core::any_value("Center"));
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(3.5)), core::general_error);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
  EXPECT_EQ(field, E::center);

  E visited = E::corner;
  recording_attribute_visitor visitor;
  visitor.store_texts["box_encoding"] = "CENTER";
  visit_box_encoding(visitor, "box_encoding", visited);
  // The visitor recorded the text from before its own store: corner is read out first, then CENTER
  // is written back.
  EXPECT_EQ(visitor.texts["box_encoding"], "corner");
  EXPECT_EQ(visited, E::center);
  recording_attribute_visitor wrong;
  wrong.store_texts["box_encoding"] = "centre";
  EXPECT_THROW(visit_box_encoding(wrong, "box_encoding", visited), core::check_failure_error);
  EXPECT_EQ(visited, E::center);
}

TEST(BoxEncodingTest, FourTablesOfTheSameTwoNames) {
  std::set<std::string> type_names;
  expect_encoding_table<box_suppression_box_encoding>(box_suppression_box_encoding_names(), type_names);
  expect_encoding_table<typed_box_suppression_box_encoding>(typed_box_suppression_box_encoding_names(),
                                                            type_names);
  expect_encoding_table<scored_box_suppression_box_encoding>(scored_box_suppression_box_encoding_names(),
                                                             type_names);
  expect_encoding_table<scored_box_suppression_second_box_encoding>(
      scored_box_suppression_second_box_encoding_names(), type_names);
  // A held value of another class's encoding type is not taken.
  box_suppression_box_encoding field = box_suppression_box_encoding::corner;
  enum_text_adapter<box_suppression_box_encoding> adapter(field, box_suppression_box_encoding_names());
  // Both center enumerators stand for 1, so the refusal depends on the held type and not on the
  // number.
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(scored_box_suppression_box_encoding::center)),
               core::general_error);
  EXPECT_EQ(field, box_suppression_box_encoding::corner);
}

}  // namespace
}  // namespace inferium::ops
