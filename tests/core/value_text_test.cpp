#include "inferium/core/value_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

enum class outcome { value, invalid, range };

template <typename T, typename Read>
void check_token_rows(const char* what, Read read,
                      std::initializer_list<std::tuple<const char*, outcome, T>> rows) {
  for (const auto& [text, expected, value] : rows) {
    std::istringstream in(text);
    switch (expected) {
      case outcome::value:
        EXPECT_EQ(read(in), value) << what << " '" << text << "'";
        break;
      case outcome::invalid:
        EXPECT_THROW(read(in), std::invalid_argument) << what << " '" << text << "'";
        break;
      case outcome::range:
        EXPECT_THROW(read(in), std::out_of_range) << what << " '" << text << "'";
        break;
    }
  }
}

TEST(NumberTokens, SignedThirtyTwoBitUsesThe32BitRange) {
  check_token_rows<std::int32_t>("int32", read_int32_token,
                                 {{"  42", outcome::value, 42},
                                  {"42abc", outcome::value, 42},
                                  {"-2147483648", outcome::value, std::numeric_limits<std::int32_t>::min()},
                                  {"2147483647", outcome::value, 2147483647},
                                  {"2147483648", outcome::range, 0},
                                  {"99999999999", outcome::range, 0},
                                  {"abc", outcome::invalid, 0},
                                  {"", outcome::invalid, 0}});
  check_token_rows<std::int32_t>("long32", read_long32_token,
                                 {{"-7", outcome::value, -7}, {"-2147483649", outcome::range, 0}});
}

TEST(NumberTokens, UnsignedFormsNegateInTheirOwnWidth) {
  check_token_rows<std::uint32_t>("uint32", read_uint32_token,
                                  {{"-1", outcome::value, 4294967295u},
                                   {"4294967295", outcome::value, 4294967295u},
                                   {"+8", outcome::value, 8u},
                                   {"-4294967295", outcome::value, 1u},
                                   {"4294967296", outcome::range, 0},
                                   {"-4294967296", outcome::range, 0},
                                   {"--1", outcome::invalid, 0},
                                   {"x1", outcome::invalid, 0}});
  check_token_rows<std::uint64_t>("uint64", read_uint64_token,
                                  {{"-1", outcome::value, std::numeric_limits<std::uint64_t>::max()},
                                   {"18446744073709551616", outcome::range, 0},
                                   {"z", outcome::invalid, 0}});
  check_token_rows<std::int64_t>(
      "int64", read_int64_token,
      {{"-9223372036854775808", outcome::value, std::numeric_limits<std::int64_t>::min()},
       {"9223372036854775808", outcome::range, 0}});
}

TEST(NumberTokens, FloatsFollowTheCLibraryForms) {
  check_token_rows<float>("float", read_float_token,
                          {{"0.5", outcome::value, 0.5f},
                           {"0x10", outcome::value, 16.0f},
                           {"-inf", outcome::value, -std::numeric_limits<float>::infinity()},
                           {"1e50", outcome::range, 0},
                           {"e5", outcome::invalid, 0}});
  check_token_rows<double>("double", read_double_token,
                           {{"2.25x", outcome::value, 2.25}, {"1e400", outcome::range, 0}});
  std::istringstream nan_in("nan");
  EXPECT_TRUE(std::isnan(read_double_token(nan_in)));
}

TEST(BoolText, AcceptsOnlyExactYesAndNo) {
  const std::pair<const char*, int> rows[] = {{"YES", 1}, {" NO ", 0},  {"yes", -1}, {"Yes", -1},
                                              {"no", -1}, {"YESS", -1}, {"", -1}};
  for (const auto& [text, expected] : rows) {
    std::istringstream in(text);
    bool place = false;
    if (expected < 0) {
      EXPECT_THROW(read_bool_text(in, place), general_error) << text;
    } else {
      read_bool_text(in, place);
      EXPECT_EQ(place, expected == 1) << text;
    }
  }
  std::ostringstream out;
  print_bool_text(out, true);
  print_bool_text(out, false);
  EXPECT_EQ(out.str(), "YESNO");
}

TEST(PairAndTriple, PrintedFormsReadBack) {
  std::stringstream s;
  print_uint32_pair(s, {4, 8});
  uint32_pair pair{};
  read_uint32_pair(s, pair);
  EXPECT_EQ(pair, uint32_pair(4, 8));

  std::stringstream t;
  print_uint32_triple(t, {1, 4294967295u, 3});
  uint32_triple triple{};
  read_uint32_triple(t, triple);
  EXPECT_EQ(triple, uint32_triple(1, 4294967295u, 3));
}

TEST(Uint64List, BracketedWithTwoCharacterSeparator) {
  std::ostringstream a, b;
  print_uint64_list(a, {1, 18446744073709551615ull, 3});
  print_uint64_list(b, {});
  EXPECT_EQ(a.str(), "[1, 18446744073709551615, 3]");
  EXPECT_EQ(b.str(), "[]");
}

property_map read_map(const std::string& text) {
  std::istringstream in(text);
  property_map map;
  read_any_map(in, map);
  return map;
}

TEST(MapText, ReadsKeysAndValueTexts) {
  struct row {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const row rows[] = {
      {"{a:1,b:[2,3],c:{d:4,e:5}}", {{"a", "1"}, {"b", "[2,3]"}, {"c", "{d:4,e:5}"}}},
      {"  { k e y :two words}", {{" k e y ", "twowords"}}},
      {"{a:1,a:2}", {{"a", "1"}}},
      {"{}", {}},
      {"{ }", {}},
      {"{a:1, }", {{"a", "1"}}},
      {"{x:[{y:1},{z:2}],w:}", {{"w", ""}, {"x", "[{y:1},{z:2}]"}}},
  };
  for (const row& r : rows) {
    property_map map = read_map(r.text);
    ASSERT_EQ(map.size(), r.entries.size()) << r.text;
    for (const auto& [key, value] : r.entries) {
      ASSERT_TRUE(map.count(key)) << r.text << " key '" << key << "'";
      EXPECT_TRUE(any_value_holds_text(map.at(key))) << r.text;
      EXPECT_EQ(any_as_string(map.at(key)), value) << r.text;
    }
  }
}

TEST(MapText, MalformedOrTruncatedTextsEndWithACheckFailure) {
  // Each of these must end (no endless loop) with a check failure.
  const char* rows[] = {"[a:1]", "", "{", "{a", "{a:1", "{a:[1,2", "{a:1,b", "{a:{b:1}"};
  for (const char* text : rows) {
    EXPECT_THROW(read_map(text), check_failure_error) << "'" << text << "'";
  }
}

TEST(MapText, PrintedMapsReadBackWithNestedValues) {
  const std::string text = "{a:1,b:[2,3],c:{d:4,e:5}}";
  any_value value(text);
  const property_map& map = any_as_property_map(value);
  ASSERT_EQ(map.size(), 3u);
  // The value keeps its text and gains the parsed map as its temporary.
  EXPECT_EQ(any_as_string(value), text);
  EXPECT_NE(value.temporary(), nullptr);

  std::ostringstream out;
  make_any_value(map).print(out);
  EXPECT_EQ(out.str(), text);

  const property_map& nested = any_as_property_map(map.at("c"));
  EXPECT_EQ(nested.at("d").as<std::int32_t>(), 4);
  EXPECT_EQ(nested.at("e").as<std::int32_t>(), 5);
  EXPECT_EQ(map.at("b").as_string(), "[2,3]");

  std::ostringstream empty;
  make_any_value(property_map{}).print(empty);
  EXPECT_EQ(empty.str(), "");
}

TEST(MapText, MapsCompareByKeysAndValues) {
  property_map a{{"x", any_value("1")}, {"y", make_any_value(std::int32_t{2})}};
  property_map b{{"y", make_any_value(std::int32_t{2})}, {"x", any_value("1")}};
  property_map c{{"x", any_value("1")}, {"y", make_any_value(std::int32_t{3})}};
  EXPECT_TRUE(make_any_value(a).equal(make_any_value(b)));
  EXPECT_FALSE(make_any_value(a).equal(make_any_value(c)));
  EXPECT_FALSE(make_any_value(a).equal(any_value("{x:1,y:2}")));
}

}  // namespace
}  // namespace inferium::core
