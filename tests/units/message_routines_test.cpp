/*
 * Pins down the small shared routines the units build on: box overlap, conversion of number lists
 * from slots, log lines, statuses with messages, text splitting, JSON reading and the naming of
 * device results. Conversions run on a context with real slots from the doubles_slot fixture. Log
 * routines are observed through a capture, and statuses through the message kept for their code,
 * which is read right after the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;

// A context with one doubles slot "values" for the conversions.
class doubles_slot : public ::testing::Test {
 protected:
  // The context is built from the parsed interface, so parsing comes first. interface_ is also
  // declared before context_, which means it is destroyed after it.
  doubles_slot() {
    std::string message;
    unit_support::parse_unit_interface("input doubles values; input doubles other;", interface_, message);
    context_ = std::make_unique<unit_support::host_context>(interface_);
  }
  // Replaces the whole list in the slot and returns its handle, so a test can refill it as often
  // as it likes. Tests that look the slot up by name ignore the handle.
  slot_handle fill(std::vector<double> values) {
    slot_handle slot = read_slot_by_name(*context_, "values");
    *slot_value_doubles(slot) = std::move(values);
    return slot;
  }
  unit_support::unit_interface interface_;
  std::unique_ptr<unit_support::host_context> context_;
};

// Boxes are two corners, low x, low y, high x, high y. For {0,0,10,10} and {2,3,5,7} the common
// part is 3 by 4, so 12. For {0,0,1,1} and {5,5,6,6} both extents come out as 1 - 5 = -4, and
// their plain product would be 16, so negative extents must count as 0. Boxes that only touch
// share no area.
TEST(box_overlap, is_the_intersection_area_whatever_the_order) {
  struct row {
    double a[4];
    double b[4];
    double area;
  };
  const row rows[] = {{{0, 0, 2, 2}, {1, 1, 3, 3}, 1.0},          {{0, 0, 1, 1}, {1, 0, 2, 1}, 0.0},
                      {{0, 0, 10, 10}, {2, 3, 5, 7}, 12.0},       {{0, 0, 1, 1}, {5, 5, 6, 6}, 0.0},
                      {{0, 0, 4, 2}, {1, -1, 3, 5}, 4.0},         {{0, 0, 1, 1}, {0, 1, 1, 2}, 0.0},
                      {{0.5, 0.5, 1.5, 1.25}, {0, 0, 1, 1}, 0.25}};
  for (const row& r : rows) {
    EXPECT_DOUBLE_EQ(box_overlap(r.a, r.b), r.area);
    EXPECT_DOUBLE_EQ(box_overlap(r.b, r.a), r.area);
  }
}

TEST_F(doubles_slot, ints_via_int64_keep_the_low_32_bits) {
  // The old contents must vanish, also when the slot is empty or null, as the checks at the end
  // show.
  std::vector<std::int32_t> out{7, 7};
  config_ints_from_doubles_via_int64(fill({1.9, -1.9, 3e9, -3e9, std::nan(""), 1e300}), out);
  // 3e9 - 2^32 and -3e9 + 2^32; NaN gives 0; 1e300 saturates to INT64_MAX whose low bits are -1.
  const std::vector<std::int32_t> expected{1,
                                           -1,
                                           static_cast<std::int32_t>(3000000000LL - 4294967296LL),
                                           static_cast<std::int32_t>(-3000000000LL + 4294967296LL),
                                           0,
                                           -1};
  EXPECT_EQ(out, expected);
  config_ints_from_doubles_via_int64(fill({}), out);
  EXPECT_TRUE(out.empty());
  config_ints_from_doubles_via_int64(nullptr, out);
  EXPECT_TRUE(out.empty());
}

// Direct conversion cuts off the fraction and gives INT32_MIN for NaN and whatever lies outside
// the 32-bit range. This differs from the route through 64 bits, where 1e300 ends as -1. The two
// limits 2147483647 and -2147483648 are exact as doubles and stay unchanged.
TEST_F(doubles_slot, ints_and_floats_convert_element_by_element) {
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  const double big = 2147483648.0;
  slot_handle slot = fill({1.9, -1.9, 2147483647.0, -2147483648.0, big, -2147483649.0, std::nan(""), 1e300});
  config_ints_from_doubles(slot, ints);
  const std::vector<std::int32_t> expected{1,         -1,        INT32_MAX, INT32_MIN,
                                           INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  EXPECT_EQ(ints, expected);
  // Values too large for a float become infinity of the same sign. 3.40282356e38 is above the
  // largest float but below the point, about 3.402823568e38, from which rounding to nearest goes
  // to infinity.
  config_floats_from_doubles(fill({1.9, -1.9, 1e300, -1e300, 3.40282356e38}), floats);
  ASSERT_EQ(floats.size(), 5u);
  EXPECT_EQ(floats[0], 1.9f);
  EXPECT_EQ(floats[1], -1.9f);
  EXPECT_EQ(floats[2], std::numeric_limits<float>::infinity());
  EXPECT_EQ(floats[3], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(floats[4], std::numeric_limits<float>::max());  // rounds down to the largest float
  config_floats_from_doubles(fill({}), floats);
  EXPECT_TRUE(floats.empty());
}

// A wrong count or an absent slot gives false and leaves the destination as it was, so a caller's
// defaults survive. On success the fractions are cut off towards zero: -1.5 gives -1 and 9.9 gives
// 9.
TEST_F(doubles_slot, int3_parameter_needs_exactly_three_values) {
  std::int32_t destination[3] = {4, 5, 6};
  {
    captured_unit_log log(0);
    fill({1, 2, 3, 4});
    EXPECT_FALSE(read_int3_parameter(*context_, "values", destination));
    // Counted before the absent slot is tried, so the line belongs to the wrong number of values.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 4);
    EXPECT_NE(log.lines[0].text.find("values"), std::string::npos);
    EXPECT_FALSE(read_int3_parameter(*context_, "absent", destination));
  }
  EXPECT_EQ(destination[0], 4);
  EXPECT_EQ(destination[2], 6);
  fill({-1.5, 0, 9.9});
  EXPECT_TRUE(read_int3_parameter(*context_, "values", destination));
  EXPECT_EQ(destination[0], -1);
  EXPECT_EQ(destination[1], 0);
  EXPECT_EQ(destination[2], 9);
}

TEST(log_routines, write_the_tagged_line_for_a_tag_and_the_plain_line_without) {
  captured_unit_log log(0);
  log_with_two_bools(1, {}, "a={} b={}", true, false);
  log_with_uint_and_int(3, "tag_one", "{}/{}", 7u, -3);
  const std::vector<double> list{1, 2.5};
  log_with_joined_values(2, {}, "[{}]", join_values(list, ";"));
  // The format inside the braces applies to each joined element, not to the joined text: 1 and 2.5
  // become 1.00 and 2.50.
  log_with_int_and_doubles(0, "t", "{} {:.2f}", 4, join_values(list, ","));
  const std::vector<std::int64_t> integers{-1, 20, 300};
  // A width of 3 counts the sign, so -1 is padded to -01 and 20 to 020.
  log_with_joined_integers(4, {}, "{:03}", join_values(integers, "|"));
  log_with_int_bool_int_int_bool(4, {}, "{}{}{}{}{}", 1, true, 2, 3, false);
  log_with_four_doubles(4, {}, "{} {} {} {}", 0.5, 1.0, -2.25, 1e-3);
  // The second list is empty and adds nothing, which leaves the line ending in the blank after the
  // slash.
  log_with_two_double_lists(4, {}, "{:g} / {:g}", join_values(list, " "),
                            join_values(std::vector<double>{}, " "));
  ASSERT_EQ(log.lines.size(), 8u);
  EXPECT_EQ(log.lines[0].tag, "");
  EXPECT_EQ(log.lines[0].text, "a=true b=false");
  EXPECT_EQ(log.lines[1].tag, "tag_one");
  EXPECT_EQ(log.lines[1].text, "7/-3");
  EXPECT_EQ(log.lines[2].text, "[1;2.5]");
  EXPECT_EQ(log.lines[3].text, "4 1.00,2.50");
  EXPECT_EQ(log.lines[4].text, "-01|020|300");
  EXPECT_EQ(log.lines[5].text, "1true23false");
  EXPECT_EQ(log.lines[6].text, "0.5 1 -2.25 0.001");
  EXPECT_EQ(log.lines[7].text, "1 2.5 / ");
}

// Logging must not bring down the code that logs. A pattern asking for two values when given one,
// or for an integer when given a double, still produces a line; for the first the raw pattern
// appears in it, so the faulty call can be found.
TEST(log_routines, a_pattern_that_does_not_fit_its_arguments_does_not_raise) {
  captured_unit_log log(0);
  EXPECT_NO_THROW(log_with_int(4, {}, "{} and {}", 3));
  EXPECT_NO_THROW(log_with_double(4, {}, "{:d}", 1.5));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].text.find("{} and {}"), std::string::npos);
}

// The number in each name is the status it returns, negated. Makers called without arguments
// format their text too, so doubled braces come out single and a literal brace has to be doubled.
TEST(status_makers, build_the_code_and_the_formatted_message) {
  EXPECT_EQ(make_error_status_2("two {}", 2), -2);
  EXPECT_EQ(status_message(-2), "two 2");
  EXPECT_EQ(make_error_status_3("no {{braces}}"), -3);
  EXPECT_EQ(status_message(-3), "no {braces}");
  EXPECT_EQ(make_error_status_6("format"), -6);
  EXPECT_EQ(status_message(-6), "format");
  EXPECT_EQ(make_error_status_7("a {{b}}"), -7);
  EXPECT_EQ(status_message(-7), "a {b}");
  EXPECT_EQ(make_error_status_8("{}:{}", "x", 1), -8);
  EXPECT_EQ(status_message(-8), "x:1");
  const std::vector<double> values{0.5, 2};
  EXPECT_EQ(make_error_status_9("sizes {}", join_values(values, "x")), -9);
  EXPECT_EQ(status_message(-9), "sizes 0.5x2");
}

// A text with n separators gives n + 1 pieces: "a:b:" has two and ends with an empty piece, and an
// empty text gives one empty piece. The stale entry shows that the output is replaced, not
// extended.
TEST(split_text_at, gives_the_pieces_between_separators) {
  struct row {
    const char* text;
    std::vector<std::string> pieces;
  };
  const row rows[] = {{"a:b", {"a", "b"}}, {"a::b", {"a", "", "b"}}, {":", {"", ""}},
                      {"", {""}},          {"abc", {"abc"}},         {"a:b:", {"a", "b", ""}}};
  for (const row& r : rows) {
    std::vector<std::string> out{"stale"};
    split_text_at(out, r.text, ':');
    EXPECT_EQ(out, r.pieces) << r.text;
  }
}

TEST(parse_json_text, gives_the_value_or_a_minus_2_status) {
  unit_result<Json::Value> good = parse_json_text(R"({"a": 1, "b": "text"})");
  ASSERT_EQ(good.status(), 0);
  // Asserted because the next lines dereference the member; an absent name such as c gives null.
  ASSERT_NE(json_member(good.value(), "a"), nullptr);
  EXPECT_EQ(json_member(good.value(), "a")->asInt(), 1);
  EXPECT_EQ(json_member(good.value(), "c"), nullptr);
  EXPECT_EQ(json_value_as_text(*json_member(good.value(), "b")), "text");
  // Only strings are given as text: the number 1 gives no value and is not converted to "1". In
  // the same way a value that is not an object has no member names.
  EXPECT_EQ(json_value_as_text(*json_member(good.value(), "a")), std::nullopt);
  EXPECT_EQ(json_member_names(good.value()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_member_names(*json_member(good.value(), "a")).empty());
  for (const char* text : {"{", "not json", "{\"a\": }", ""}) {
    unit_result<Json::Value> bad = parse_json_text(text);
    EXPECT_EQ(bad.status(), -2) << text;
    // rfind from position 0 can only match at the start, so this tests the prefix and leaves open
    // the parser's own detail after it.
    EXPECT_EQ(status_message(-2).rfind("settings JSON is unreadable: ", 0), 0u) << status_message(-2);
  }
}

TEST(device_results, become_statuses_named_by_their_result_code) {
  EXPECT_EQ(result_code_text(0), "ZE_RESULT_SUCCESS");
  EXPECT_EQ(result_code_text(0x70000001), "ZE_RESULT_ERROR_DEVICE_LOST");
  EXPECT_EQ(result_code_text(0x78000004), "ZE_RESULT_ERROR_INVALID_ARGUMENT");
  // A code without a known name is shown as eight hexadecimal digits, padded with zeros, so it
  // stays readable in a message.
  EXPECT_EQ(result_code_text(0x12345), "0x00012345");
  EXPECT_EQ(status_from_device_result(0, "appending a launch"), 0);
  // Every failure is folded into one status, so the action and the name of the code survive only
  // in the message.
  EXPECT_EQ(status_from_device_result(0x70000001, "appending a launch"), device_failure_status);
  EXPECT_EQ(status_message(device_failure_status),
            "appending a launch failed with ZE_RESULT_ERROR_DEVICE_LOST");
}

TEST(unit_check_condition, logs_a_failed_condition_and_answers_it) {
  captured_unit_log log(0);
  EXPECT_TRUE(unit_check_condition(true, "fine", {"file.cpp", 3, "f"}));
  EXPECT_FALSE(unit_check_condition(false, "width > 0", {"file.cpp", 12, "run"}));
  // Two checks, one line: a condition that holds is answered with true and leaves no trace in the
  // log.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 4);
  EXPECT_NE(log.lines[0].text.find("width > 0"), std::string::npos);
  EXPECT_NE(log.lines[0].text.find("line 12"), std::string::npos);
}

}  // namespace
}  // namespace inferium::units
