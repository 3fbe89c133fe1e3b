/*
 * Covers the stream count as text, as a printed value and inside a type-erased value. Parsing and
 * printing are inverse for the values tried, with -1 written as AUTO and -2 as NODE. Typed reads
 * accept a held stream count or text that parses as one, whereas the enum read wants exactly the
 * type that was stored.
 */
#include "inferium/host/executor/stream_count_value.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace inferium::host {
namespace {

TEST(StreamCountValue, ParseWords) {
  struct row {
    const char* text;
    std::int32_t value;
  };
  // Leading blanks and a plus sign are accepted, and reading stops at the first character that is
  // no digit, so "4x" gives 4. The lowest value is written as a subtraction because 2147483648
  // does not fit a 32-bit int literal.
  const row rows[] = {{"12", 12},
                      {"-3", -3},
                      {"4x", 4},
                      {"  +7 rest", 7},
                      {"AUTO", -1},
                      {"NODE", -2},
                      {"2147483647", 2147483647},
                      {"-2147483648", -2147483647 - 1}};
  for (const row& r : rows) {
    std::istringstream in(r.text);
    EXPECT_EQ(stream_count_parse(in).value, r.value) << r.text;
  }
  // The words are case-sensitive and must match whole.
  for (const char* text : {"x4", "", "auto", "AUTOX"}) {
    std::istringstream in(text);
    EXPECT_THROW(stream_count_parse(in), std::invalid_argument) << text;
  }
  // One step beyond either end of the 32-bit range raises a different exception from text that is
  // no number.
  for (const char* text : {"2147483648", "-2147483649"}) {
    std::istringstream in(text);
    EXPECT_THROW(stream_count_parse(in), std::out_of_range) << text;
  }
}

TEST(StreamCountValue, PrintAndReadBack) {
  for (std::int32_t v : {-2, -1, 0, 5, -7}) {
    const core::any_value held = stream_count_to_any({v});
    std::ostringstream out;
    held.print(out);
    EXPECT_EQ(out.str(), v == -1 ? "AUTO" : v == -2 ? "NODE" : std::to_string(v));
    std::istringstream in(out.str());
    EXPECT_EQ(stream_count_parse(in).value, v);
    EXPECT_EQ(any_as_stream_count(held).value, v);
  }
  EXPECT_TRUE(stream_count_to_any({3}) == stream_count_to_any({3}));
  EXPECT_FALSE(stream_count_to_any({3}) == stream_count_to_any({4}));
  // Equality needs the same held type, so a plain integer 3 differs from a stream count of 3.
  EXPECT_FALSE(stream_count_to_any({3}) == core::make_any_value(std::int32_t{3}));
  EXPECT_EQ(stream_count_to_any({1}).implementation()->clone()->to_text(), "1");
}

TEST(StreamCountValue, TypedReads) {
  core::any_value text("AUTO");
  EXPECT_EQ(any_as_stream_count(text).value, -1);
  // The converted value is kept in the value's temporary; a second read gives it again.
  EXPECT_EQ(any_as_stream_count(text).value, -1);
  ASSERT_TRUE(text.temporary());
  EXPECT_EQ(text.temporary()->to_text(), "AUTO");
  // Three distinct failures: an empty value, a held type that does not convert, and text whose
  // parse error passes through unchanged.
  EXPECT_THROW(any_as_stream_count(core::any_value()), core::check_failure_error);
  EXPECT_THROW(any_as_stream_count(core::make_any_value(2.5)), core::general_error);
  EXPECT_THROW(any_as_stream_count(core::any_value("many")), std::invalid_argument);
}

enum class sample_option : std::int32_t { first = 1, second = 2 };

TEST(StreamCountValue, Enum32Reads) {
  const core::any_value held = enum32_to_any(sample_option::second);
  EXPECT_EQ(any_as_enum32<sample_option>(held), sample_option::second);
  // The number matches sample_option::second, yet the read throws: a plain integer is not
  // converted to the enum.
  EXPECT_THROW(any_as_enum32<sample_option>(core::make_any_value(std::int32_t{2})), core::general_error);
}

}  // namespace
}  // namespace inferium::host
