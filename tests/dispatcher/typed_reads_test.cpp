/*
 * Checks how property values convert between text and typed forms: 64-bit integers, mode values,
 * word lists and name lists. Most tests build a `core::any_value`, read it through a typed read,
 * then look at the value again, because a read may leave a parsed temporary beside the held text.
 * Failures are checked by error type and often by message, which has to quote the offending text
 * or type. Equality is tested on its own, as it compares the held types and not the printed forms.
 */
#include "inferium/dispatcher/typed_reads.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {
namespace {

// Blanks around the number and a leading plus are accepted, but the rest of the text has to be one
// decimal number. The two extremes of the range parse, and 9223372036854775808, one above the
// maximum, is an error instead of wrapping.
TEST(TypedReads, Int64FromTextIsWholeDecimalOrAnError) {
  struct text_case {
    const char* text;
    bool valid;
    std::int64_t value;
  };
  const std::vector<text_case> cases = {
      {"10", true, 10},
      {"-42", true, -42},
      {"+7", true, 7},
      {"  11 ", true, 11},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"12abc", false, 0},
      {"1 2", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.text);
    core::any_value value(c.text);
    if (c.valid) {
      EXPECT_EQ(any_as_int64(value), c.value);
      // The parsed holder stays as the temporary; the text stays the held value.
      ASSERT_NE(value.temporary(), nullptr);
      EXPECT_TRUE(value.temporary()->holds_type(typeid(std::int64_t)));
      // For "  11 " this still gives the text with its blanks, not "11": parsing does not
      // normalise what the value holds.
      EXPECT_EQ(core::any_as_string(value), c.text);
    } else {
      try {
        any_as_int64(value);
        ADD_FAILURE() << "no error";
      } catch (const core::general_error& e) {
        // The message quotes the text, so even the empty case can be checked: it has to contain
        // two quotes side by side.
        EXPECT_NE(std::string(e.what()).find(std::string("'") + c.text + "'"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(TypedReads, Int64HoldersAndOtherTypes) {
  core::any_value held = core::make_any_value(std::int64_t{-5});
  EXPECT_EQ(any_as_int64(held), -5);
  EXPECT_EQ(core::any_as_string(core::make_any_value(std::int64_t{10})), "10");
  EXPECT_TRUE(core::make_any_value(std::int64_t{3}).equal(core::make_any_value(std::int64_t{3})));
  EXPECT_FALSE(core::make_any_value(std::int64_t{3}).equal(core::make_any_value(std::int64_t{4})));
  // An integer 3 and the text "3" print alike but are not equal, as the held types differ.
  EXPECT_FALSE(core::make_any_value(std::int64_t{3}).equal(core::any_value("3")));

  // An empty value raises check_failure_error, while the wrong type below must raise a
  // general_error that is not a check failure.
  EXPECT_THROW(any_as_int64(core::any_value()), core::check_failure_error);
  try {
    any_as_int64(core::make_any_value(2.5));
    // ADD_FAILURE records the failure without throwing, so neither handler below sees it. The
    // check_failure_error handler comes first so that such an error fails the test here instead of
    // reaching the message check.
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error&) {
    ADD_FAILURE() << "a type mismatch is a general error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("double"), std::string::npos) << e.what();
  }
}

TEST(TypedReads, TextReadsAndValueConstructors) {
  core::any_value empty;
  // Reading an empty value as text gives an empty string and does not turn the value into a text
  // one.
  EXPECT_EQ(core::any_as_string(empty), "");
  EXPECT_TRUE(empty.is_empty());
  core::any_value text("abc");
  // Writing through the returned reference changes the value, which shows that a held text is
  // returned by reference and not as a copy.
  const_cast<std::string&>(core::any_as_string(text)) = "xyz";
  EXPECT_EQ(core::any_as_string(text), "xyz");
  EXPECT_EQ(*static_cast<std::string*>(make_empty_text_holder()->value_address()), "");

  auto shared = std::make_shared<int>(3);
  core::any_value of_shared = make_any_value_of_shared(shared);
  // The count of 2 is the local pointer plus the one inside the value, so the value shares
  // ownership of the object.
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_EQ(of_shared.as<std::shared_ptr<int>>(), shared);
  EXPECT_EQ(of_shared.library_holder(), nullptr);
  const std::uintptr_t word = 0x1234;
  // The word is passed by address, and the value holds what was read from there.
  EXPECT_EQ(make_any_value_of_word(&word).as<std::uintptr_t>(), 0x1234u);
}

// Names must match exactly: another case, a prefix, a longer word, an empty text and a digit are
// all refused. The text of `combined_yield` differs from its enumerator, so it cannot be derived
// from the code's name.
TEST(PropertyValues, ModeValueTextForms) {
  const std::vector<std::pair<const char*, mode_value>> names = {
      {"LOW_LAG", mode_value::low_lag},
      {"HIGH_YIELD", mode_value::high_yield},
      {"COMBINED_DEVICE_YIELD", mode_value::combined_yield}};
  for (const auto& [name, mode] : names) {
    core::any_value text(name);
    EXPECT_EQ(any_as_mode_value(text), mode);
    EXPECT_EQ(core::any_as_string(core::make_any_value(mode)), name);
  }
  for (const char* bad : {"low_lag", "LOW", "HIGH_YIELDS", "", "1"}) {
    try {
      any_as_mode_value(core::any_value(bad));
      ADD_FAILURE() << bad;
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("mode: ") + bad), std::string::npos) << e.what();
    }
  }
  // 0 and 4 belong to no named mode, so turning them into text raises an error instead of printing
  // a number.
  for (int number : {0, 4}) {
    EXPECT_THROW(core::any_as_string(core::make_any_value(static_cast<mode_value>(number))),
                 core::general_error);
  }
  std::ostringstream padded;
  padded << std::setw(12) << std::setfill('*');
  print_mode_value(padded, mode_value::low_lag);
  // LOW_LAG has 7 characters, so a width of 12 puts 5 fill characters before it. The padding
  // counts for the name as a whole.
  EXPECT_EQ(padded.str(), "*****LOW_LAG");
  EXPECT_TRUE(
      core::make_any_value(mode_value::high_yield).equal(core::make_any_value(mode_value::high_yield)));
  EXPECT_FALSE(core::make_any_value(mode_value::high_yield).equal(core::make_any_value(std::int32_t{2})));
}

TEST(PropertyValues, TextListsAndNameLists) {
  struct list_case {
    const char* text;
    std::vector<std::string> words;
  };
  // Trailing blanks add no empty element.
  const std::vector<list_case> cases = {
      {"D E", {"D", "E"}}, {"D E ", {"D", "E"}}, {"", {}}, {"  A  ", {"A"}}};
  for (const list_case& c : cases) {
    std::istringstream in(c.text);
    std::vector<std::string> words;
    read_words_into_list(in, words);
    EXPECT_EQ(words, c.words) << c.text;
  }
  const core::any_value abc = core::make_any_value(std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(core::any_as_string(abc), "a b c");
  EXPECT_EQ(core::any_as_string(core::any_value(make_any_holder_empty_string_list())), "");
  // A list holding one empty string prints the same as an empty list, so the printed text cannot
  // tell the two apart.
  EXPECT_EQ(core::any_as_string(core::make_any_value(std::vector<std::string>{""})), "");
  EXPECT_FALSE(abc.equal(core::any_value("a b c")));
  // The order of the elements counts in equality, while the way the holder was built does not, as
  // the next line shows.
  EXPECT_FALSE(abc.equal(core::make_any_value(std::vector<std::string>{"b", "a", "c"})));
  EXPECT_TRUE(abc.equal(core::any_value(make_any_holder_string_list_moved({"a", "b", "c"}))));

  // "A" begins both names and is still not found, so whole names are compared. "ABC" is found
  // although its second field is 0.
  const std::vector<core::property_name_entry> names = {{"AB", 1}, {"ABC", 0}};
  EXPECT_TRUE(property_name_list_contains(names, "ABC"));
  EXPECT_FALSE(property_name_list_contains(names, "A"));
  EXPECT_FALSE(property_name_list_contains({}, "AB"));
}

}  // namespace
}  // namespace inferium::dispatcher
