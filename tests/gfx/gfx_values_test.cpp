/*
 * Checks how GFX settings turn into text and typed values and back: size maps, a two-state option,
 * model pointers, a config of named values and searches in name lists. Small helpers wrap the
 * stream functions so that cases can compare plain strings. Input that cannot be read is expected
 * to throw, as a failed check in some cases and as the general error in others. The cases share no
 * state, so their order does not matter.
 */
#include "inferium/gfx/gfx_values.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::gfx {
namespace {

using core::any_value;

std::string map_text(const size_map& map) {
  std::ostringstream out;
  write_property_map_text(out, map);
  return out.str();
}

// The map starts empty, so the result holds only what the text gave; an error from the read passes
// on to the case.
size_map read_map(const std::string& text) {
  std::istringstream in(text);
  size_map map;
  read_property_map_text(in, map);
  return map;
}

TEST(GfxSizeMapText, WritesEntriesInKeyOrder) {
  // An empty map writes nothing at all, not "{}". Reading "" back with read_map throws, so this
  // text does not survive a round trip.
  EXPECT_EQ(map_text({}), "");
  EXPECT_EQ(map_text({{"b", 2}, {"a", 10}}), "{a:10,b:2}");
}

TEST(GfxSizeMapText, ReadsEntries) {
  struct row {
    const char* text;
    size_map expected;
  };
  // The blank after a count is dropped, but the one after a comma becomes part of the next key,
  // giving " b". A repeated key keeps its first count: a stays 1, not 2.
  const row rows[] = {
      {"{a:1,b:2}", {{"a", 1}, {"b", 2}}},
      {"  {a: 1 , b:2}", {{"a", 1}, {" b", 2}}},  // blanks in keys are kept
      {"{}", {}},
      {"{a:3", {{"a", 3}}},  // a text cut short ends with its last entry
      {"{a:1,a:2}", {{"a", 1}}},
      {"{x y:7}", {{"x y", 7}}},  // blanks in keys are kept
  };
  for (const row& r : rows) EXPECT_EQ(read_map(r.text), r.expected) << r.text;
}

TEST(GfxSizeMapText, NestedBracketsStayInOneValue) {
  // The value "[1,2]" is taken whole up to the comma at depth 0, and is then not a count.
  const std::string text = ::inferium::testing::error_text([] { read_map("{a:[1,2],b:3}"); });
  // Had the value been split at the inner comma, it would be "[1" and the error could not quote
  // "[1,2]" as the value.
  EXPECT_NE(text.find("[1,2]"), std::string::npos) << text;
}

TEST(GfxSizeMapText, RejectsBadTexts) {
  // A missing opening brace fails a check, also for a text with nothing in it. Past the brace, a
  // key without a colon or a count that is no number gives the general error.
  EXPECT_THROW(read_map("a:1}"), core::check_failure_error);
  EXPECT_THROW(read_map(""), core::check_failure_error);
  EXPECT_THROW(read_map("{a"), core::general_error);
  EXPECT_THROW(read_map("{a:x}"), core::general_error);
}

TEST(GfxSizeMap, RoundTripsThroughValue) {
  // The second count is the largest 64-bit unsigned value, so a step through a signed or narrower
  // type would change it.
  const size_map map{{"conv", 3}, {"pool", 18446744073709551615ull}};
  any_value text(map_text(map));
  EXPECT_EQ(any_as_size_map(text), map);
  // Two values made separately are equal, so equality goes by the maps' entries and not by
  // identity.
  EXPECT_TRUE(make_size_map_value(map) == make_size_map_value(map));
  EXPECT_FALSE(make_size_map_value(map) == make_size_map_value({{"conv", 3}}));
}

std::string two_state_text(two_state_option value) {
  std::ostringstream out;
  write_two_state_option(out, value);
  return out.str();
}

TEST(GfxTwoState, WordsReadAndWrite) {
  struct row {
    std::string_view word;
    two_state_option expected;
  };
  // Two words read as each state, but only one is written back: the alternative word for first
  // comes out as two_state_word_0.
  const row rows[] = {{two_state_word_0, two_state_option::first},
                      {two_state_word_0_alt, two_state_option::first},
                      {two_state_word_1, two_state_option::second},
                      {two_state_word_1_alt, two_state_option::second}};
  for (const row& r : rows) {
    std::istringstream in{std::string(r.word)};
    EXPECT_EQ(read_two_state_option(in), r.expected) << r.word;
  }
  EXPECT_EQ(two_state_text(two_state_option::first), two_state_word_0);
  EXPECT_EQ(two_state_text(two_state_option::second), two_state_word_1);
  EXPECT_THROW(two_state_text(static_cast<two_state_option>(2)), core::general_error);
  std::istringstream bad("NOT_A_VARIANT1");  // 14 characters, not one of the forms
  EXPECT_THROW(read_two_state_option(bad), core::general_error);
}

TEST(GfxTwoState, TypedReadOfTextKeepsParsedValue) {
  any_value value{std::string(two_state_word_1)};
  EXPECT_EQ(any_as_two_state(value), two_state_option::second);
  // The typed read leaves its parsed option inside the value, which still holds text. This must be
  // an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(value.temporary(), nullptr);
  EXPECT_EQ(value.temporary()->held_type(), typeid(two_state_option));
  EXPECT_EQ(any_as_two_state(make_two_state_value(two_state_option::first)), two_state_option::first);
}

TEST(GfxModelPointer, ReadsOnlyHeldPointers) {
  // The pointer is null on purpose: holding is decided by the held type, so a null model pointer
  // still counts as held.
  auto model = std::shared_ptr<graph::model>();
  const any_value held = make_model_pointer_value(model);
  EXPECT_TRUE(any_holds_model_pointer(held));
  EXPECT_EQ(any_as_model_pointer(held), model);
  EXPECT_FALSE(any_holds_model_pointer(any_value("text")));
  EXPECT_FALSE(any_holds_model_pointer(any_value()));
  EXPECT_THROW(any_as_model_pointer(any_value("text")), core::general_error);
  std::istringstream in("x");
  EXPECT_THROW(held.implementation()->read(in), core::general_error);
}

TEST(GfxTypedReads, MismatchIsBadCast) {
  EXPECT_THROW(any_as_size_map(core::make_any_value(std::int32_t{3})), core::general_error);
  EXPECT_THROW(any_as_two_state(any_value()), core::check_failure_error);
  // Text is no mismatch: it is parsed into the type asked for.
  EXPECT_EQ(any_as_word32_b(any_value("42")), 42u);
  EXPECT_FLOAT_EQ(any_as_word32_c(any_value("0.5")), 0.5f);
}

TEST(GfxDeviceConfig, CopyIsIndependent) {
  device_config config;
  device_config_set_pair(config, "STREAMS", any_value("2"));
  device_config_set_pair(config, "NAME", any_value("gfx"));
  device_config_set_pair(config, "MODE", make_two_state_value(two_state_option::second));
  // Changing STREAMS to 5 in the copy must leave 2 in the source; shared entries would show 5 in
  // both.
  device_config copy = config;
  device_config_set_pair(copy, "STREAMS", any_value("5"));
  EXPECT_EQ(device_config_get_int32(config, "STREAMS"), 2);
  EXPECT_EQ(device_config_get_int32(copy, "STREAMS"), 5);
  EXPECT_EQ(device_config_get_string(config, "NAME"), "gfx");
  EXPECT_EQ(device_config_get_two_state(config, "MODE"), two_state_option::second);
  EXPECT_THROW(device_config_get_int32(config, "MISSING"), core::check_failure_error);
  device_config moved = std::move(copy);
  EXPECT_EQ(device_config_get_int32(moved, "STREAMS"), 5);
}

TEST(GfxRecords, FindTextInList) {
  const core::property_name_entry list[] = {{"A", 0}, {"AB", 1}, {"B", 2}};
  // "A" is a prefix of "AB", so a prefix match would wrongly stop at the first entry. A name not
  // found, or an empty range, gives the end pointer.
  EXPECT_EQ(find_text_in_list(list, list + 3, "AB"), list + 1);
  EXPECT_EQ(find_text_in_list(list, list + 3, "ab"), list + 3);
  EXPECT_EQ(find_text_in_list(list, list, "A"), list);
  std::ostringstream out;
  stream_message_4(out, "a", "b", 3, "c", -4);
  stream_text_string_text(out, "<", std::string("x"), ">");
  EXPECT_EQ(out.str(), "ab3c-4<x>");
}

}  // namespace
}  // namespace inferium::gfx
