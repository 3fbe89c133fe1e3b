/*
 * Checks the value helpers of the model unit on plain in-memory data, with no model or device
 * involved. Mode and word values are wrapped in the engine's type-erased value, then printed, read
 * and compared through it, so the tests exercise the same stream path in both directions. Refused
 * input has to surface as an exception, and a failed parse must leave its output alone. The tests
 * share no state and can run in any order.
 */
#include "inferium/units/model/model_unit_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::units {
namespace {

TEST(config_uint64s_from_doubles, converts_by_truncation_and_keeps_the_top_bit_range) {
  const double two_63 = std::ldexp(1.0, 63);
  // Doubles at 2^63 are 2048 apart, so 2^63 + 4096 is exact and must survive unchanged. Negatives
  // and NaN give 0, while 2^64 and 1e300 saturate at UINT64_MAX.
  const std::vector<double> values = {0.0,
                                      1.9,
                                      -0.5,
                                      2.0e9,
                                      two_63,
                                      two_63 + 4096.0,
                                      std::ldexp(1.0, 64),
                                      -3.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      1e300};
  const std::vector<std::uint64_t> expected = {
      0,          1, 0, 2000000000u, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) + 4096u,
      UINT64_MAX, 0, 0, UINT64_MAX};
  // Twelve stale entries against ten inputs: the call must shrink the vector as well as overwrite
  // it.
  std::vector<std::uint64_t> out = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  config_uint64s_from_doubles(values, out);
  EXPECT_EQ(out, expected);
  config_uint64s_from_doubles({}, out);
  EXPECT_TRUE(out.empty());
}

TEST(mode_value, prints_and_reads_the_six_names_through_the_engine_value) {
  for (std::int32_t mode = -1; mode <= 4; ++mode) {
    core::any_value value = core::make_any_value(mode_value{mode});
    std::ostringstream out;
    value.print(out);
    // Modes start at -1, so the name index is shifted by one: mode -1 is entry 0 and mode 4 is
    // entry 5.
    EXPECT_EQ(out.str(), mode_names[mode + 1]);
    // Reading a printed name back gives an equal value.
    core::any_value read = core::make_any_value(mode_value{});
    // The extra word shows that reading stops at the first space.
    std::istringstream in(out.str() + " trailing");
    read.implementation()->read(in);
    EXPECT_TRUE(read == value) << mode;
    // Compares with a neighbouring mode; 4 falls back to 3 because 5 is out of range.
    EXPECT_FALSE(read == core::make_any_value(mode_value{mode == 4 ? 3 : mode + 1}));
  }
  // A holder of another type with the same number is not equal.
  EXPECT_FALSE(core::make_any_value(mode_value{2}) == core::make_any_value(std::int32_t{2}));
}

TEST(mode_value, names_outside_the_six_and_values_outside_the_range_raise_the_general_error) {
  for (const char* word : {"mode_auto", "MODE_AUTOX", "", "2"}) {
    std::int32_t mode = 99;
    std::istringstream in(word);
    EXPECT_THROW(parse_mode_name(in, mode), core::general_error) << word;
    // The sentinel 99 survives, so the output is not written before the name is accepted.
    EXPECT_EQ(mode, 99);
  }
  // -2 and 5 lie just outside the range -1 to 4.
  for (std::int32_t bad : {-2, 5, INT32_MIN}) {
    std::ostringstream out;
    EXPECT_THROW(core::make_any_value(mode_value{bad}).print(out), core::general_error) << bad;
  }
}

TEST(property_word, reads_one_word_and_compares_by_text) {
  core::any_value value = core::make_any_value(property_word{});
  std::istringstream in("  first second");
  value.implementation()->read(in);
  EXPECT_EQ(value.as<property_word>().text, "first");
  EXPECT_TRUE(value == core::make_any_value(property_word{"first"}));
  // A prefix must not compare equal.
  EXPECT_FALSE(value == core::make_any_value(property_word{"firs"}));
}

TEST(check_status_or_throw, raises_only_for_negative_statuses) {
  const source_location_record here{"model_unit_values_test.cpp", 1, "check"};
  EXPECT_NO_THROW(check_status_or_throw(0, here));
  // Positive statuses pass just as zero does.
  EXPECT_NO_THROW(check_status_or_throw(3, here));
  EXPECT_THROW(check_status_or_throw(-9, here), unit_error);
}

TEST(model_unit_values, text_and_layout_helpers) {
  EXPECT_EQ(to_string_via_stream("NHWC"), "NHWC");
  EXPECT_EQ(core::layout_to_text(layout_from_c_string("NHWC")),
            core::layout_to_text(core::layout_parse("NHWC")));
}

}  // namespace
}  // namespace inferium::units
