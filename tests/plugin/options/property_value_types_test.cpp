// The plugin's property value types: text forms, equality rules and the text conversions.

#include "inferium/plugin/options/property_value_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "tests/support/error_text.hpp"

namespace inferium::testing {
namespace {

using namespace inferium::plugin;

// Goes straight to the value traits, with no any_value in between. The stream is new on each call,
// so formatting flags set by one print cannot colour the next result.
template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  core::value_traits<T>::print(out, value);
  return out.str();
}

// The result starts value-initialised, and the stream state is not looked at after the read. A
// rejected text therefore has to show up as an exception from the traits, and text left over
// behind the value goes unnoticed here.
template <typename T>
T read_text(const std::string& text) {
  std::istringstream in(text);
  T value{};
  core::value_traits<T>::read(in, value);
  return value;
}

TEST(property_value_types_test, id_bytes8_prints_sixteen_hex_digits_and_reads_them_back) {
  id_bytes8 id;
  id.bytes = {0x00, 0x01, 0xab, 0xff, 0x10, 0x7e, 0x80, 0x09};
  EXPECT_EQ(printed(id), "0001abff107e8009");
  // Leading zeros matter: 0x00 and 0x01 print as "0001", two digits to a byte, so eight bytes give
  // sixteen digits. Reading also takes the pairs separated by blanks. "0001ab" fails because it
  // holds three bytes instead of eight, "zz" because it is no hex pair.
  EXPECT_EQ(read_text<id_bytes8>("0001abff107e8009").bytes, id.bytes);
  EXPECT_EQ(read_text<id_bytes8>("00 01 ab ff 10 7e 80 09").bytes, id.bytes);
  EXPECT_THROW(read_text<id_bytes8>("0001ab"), core::general_error);
  EXPECT_THROW(read_text<id_bytes8>("zz01abff107e8009"), core::general_error);
}

TEST(property_value_types_test, uncomparable_types_raise_on_equality_with_their_own_type) {
  const core::any_value a = core::make_any_value(id_bytes8{});
  const core::any_value b = core::make_any_value(id_bytes8{});
  // Two holders of the same type reach the value comparison, which raises even for identical
  // contents. Holders of different types are told apart before that and simply compare unequal, as
  // the line below shows.
  EXPECT_THROW((void)(a == b), core::general_error);
  EXPECT_FALSE(a == core::make_any_value(true));
  const core::any_value q = core::make_any_value(number_quad{});
  EXPECT_THROW((void)(q == core::make_any_value(number_quad{})), core::general_error);
  // A pair and a quad are different types, so the result is false and the raising comparison of
  // the quad is not reached.
  EXPECT_FALSE(q == core::make_any_value(number_pair{}));
}

TEST(property_value_types_test, number_quad_text_round_trip_with_a_hex_third_number) {
  // 4294967295 is the largest unsigned 32-bit number, and 0xbeef has only letters as digits, so
  // reading it as decimal could not succeed. The 12 behind it would come out as "c" if hex mode
  // lasted into the fourth number.
  const number_quad quad{7, 4294967295u, 0xbeef, 12};
  const std::string text = printed(quad);
  EXPECT_EQ(text, "quad 7 second 4294967295 third(hex) beef fourth 12");
  const number_quad back = read_text<number_quad>(text);
  EXPECT_EQ(back.first, 7u);
  EXPECT_EQ(back.second, 4294967295u);
  EXPECT_EQ(back.third, 0xbeefu);
  EXPECT_EQ(back.fourth, 12u);
  // The text ends after a label, with no number to follow, which must raise instead of leaving the
  // remaining fields at zero.
  EXPECT_THROW(read_text<number_quad>("quad 7 second"), core::general_error);
  // The stream is left in decimal mode.
  std::ostringstream out;
  core::value_traits<number_quad>::print(out, quad);
  // If hex mode were still set, 255 would be written as "ff" and the last three characters would
  // no longer be "255".
  out << 255;
  EXPECT_EQ(out.str().substr(out.str().size() - 3), "255");
}

TEST(property_value_types_test, rate_map_text_form) {
  type_to_float_map map;
  // An empty map prints as nothing at all, not as "{}". The reader does not take that empty text
  // back; it demands an opening brace.
  EXPECT_EQ(printed(map), "");
  // The entries are listed as f32, f16, i8 but expected as f16, f32, i8, so the text does not
  // depend on the order of insertion. Whole rates print without a decimal point: 1.0f becomes "1".
  map.rates = {{core::element_type_f32, 2.5f}, {core::element_type_f16, 1.0f}, {core::element_type_i8, 8.0f}};
  EXPECT_EQ(printed(map), "{f16:1,f32:2.5,i8:8}");
  const type_to_float_map back = read_text<type_to_float_map>("{f16:1,f32:2.5,i8:8}");
  EXPECT_TRUE(type_to_float_maps_equal(back, map));
  // Blanks inside values are skipped; the first occurrence of a key wins.
  const type_to_float_map twice = read_text<type_to_float_map>("  {f16: 1 .5,f16:9}");
  ASSERT_EQ(twice.rates.size(), 1u);
  EXPECT_EQ(twice.rates.at(core::element_type_f16), 1.5f);
}

TEST(property_value_types_test, rate_map_reading_errors) {
  // No opening brace, the empty text included: a check failure naming what was found.
  EXPECT_THROW(read_text<type_to_float_map>(""), core::check_failure_error);
  EXPECT_THROW(read_text<type_to_float_map>("   "), core::check_failure_error);
  const std::string text = error_text([] { read_text<type_to_float_map>("[f16:1]"); });
  EXPECT_NE(text.find("found: ["), std::string::npos) << text;
  // A text that ends before its closing brace is a reading error, not an over-read.
  for (const char* cut : {"{f16:1", "{f16", "{f16:1,", "{f16:[1,2"}) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(read_text<type_to_float_map>(cut), core::general_error);
  }
  // A bracketed value with a comma inside is collected whole, and then is no float.
  EXPECT_THROW(read_text<type_to_float_map>("{f16:[1,2]}"), std::invalid_argument);
  expect_general_error_quoting("nonsense", [] { read_text<type_to_float_map>("{nonsense:1}"); });
}

TEST(property_value_types_test, rate_maps_with_nan_are_never_equal) {
  // NaN is unequal to itself, so even a plain copy of the map compares unequal. The wrapped maps
  // follow the same rule, which shows that any_value compares them by value.
  type_to_float_map a;
  a.rates[core::element_type_f16] = std::numeric_limits<float>::quiet_NaN();
  type_to_float_map b = a;
  EXPECT_FALSE(type_to_float_maps_equal(a, b));
  EXPECT_FALSE(core::make_any_value(a) == core::make_any_value(b));
  // Both maps have one entry with the rate 1, so only the differing key can make them unequal.
  type_to_float_map c;
  c.rates[core::element_type_f16] = 1.0f;
  type_to_float_map d;
  d.rates[core::element_type_f32] = 1.0f;
  EXPECT_FALSE(type_to_float_maps_equal(c, d));
  EXPECT_TRUE(core::make_any_value(c) == core::make_any_value(c));
}

TEST(property_value_types_test, pairs_and_triples_round_trip) {
  const number_pair pair{1, 4};
  EXPECT_EQ(read_text<number_pair>(printed(pair)), pair);
  const number_triple triple{1, 10, 1};
  EXPECT_EQ(read_text<number_triple>(printed(triple)), triple);
  // A word in place of a number surfaces here as std::invalid_argument, not as the general_error
  // that the truncated quad text raises.
  EXPECT_THROW(read_text<number_pair>("1 x"), std::invalid_argument);
}

struct word_case {
  std::string text;
  int value;  // -1: rejected
};

// A negative expected value marks a word that must be refused, and the error must also quote that
// word. Rows for queue_mode_kind therefore give rejected words in lower case, because its reader
// lower-cases the word before quoting it: "fast" works as a row, while "FAST" needs the separate
// check in the test below.
template <typename E>
void check_words(const std::vector<word_case>& cases) {
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value < 0) {
      expect_general_error_quoting(c.text, [&] { read_text<E>(c.text); });
    } else {
      EXPECT_EQ(static_cast<int>(read_text<E>(c.text)), c.value);
    }
  }
}

TEST(property_value_types_test, enumeration_words) {
  check_words<compiler_mode_kind>({{"EXPLORATION", 1}, {"STANDARD", 2}, {"standard", -1}, {"MODE", -1}});
  // MEDIUM and DEFAULT are two words for the same value 1. Words are matched with their case here,
  // unlike those of queue_mode_kind, where "dEfAuLt" is accepted.
  check_words<queue_priority_level>(
      {{"LOW", 0}, {"MEDIUM", 1}, {"DEFAULT", 1}, {"HIGH", 2}, {"low", -1}, {"Default", -1}});
  check_words<device_kind_flag>({{"DISCRETE", 1}, {"INTEGRATED", 0}, {"discrete", -1}});
  check_words<queue_mode_kind>(
      {{"DEFAULT", 0}, {"dEfAuLt", 0}, {"THROTTLED", 1}, {"throttled", 1}, {"fast", -1}});
  // The queue-mode error quotes the word as read, lower-cased.
  const std::string text = error_text([] { read_text<queue_mode_kind>("FAST"); });
  EXPECT_NE(text.find("fast"), std::string::npos) << text;

  EXPECT_EQ(printed(compiler_mode_kind::exploration), "EXPLORATION");
  EXPECT_EQ(printed(queue_priority_level::low), "LOW");
  EXPECT_EQ(printed(queue_mode_kind::default_mode),
            printed(queue_priority_level::medium) == "MEDIUM" ? "DEFAULT" : "");
  EXPECT_EQ(printed(device_kind_flag::integrated), "INTEGRATED");
  // Each number lies just outside its enumeration: 0 is below EXPLORATION at 1, 3 is above HIGH at
  // 2, 2 is above DISCRETE at 1, and -1 is below DEFAULT at 0. Printing must raise for them
  // instead of writing digits.
  for (const auto& action : std::vector<std::function<void()>>{
           [] { printed(static_cast<compiler_mode_kind>(0)); },
           [] { printed(static_cast<queue_priority_level>(3)); },
           [] { printed(static_cast<device_kind_flag>(2)); },
           [] { printed(static_cast<queue_mode_kind>(-1)); },
       }) {
    EXPECT_THROW(action(), core::general_error);
  }
}

TEST(property_value_types_test, execution_variant_prints_other_values_as_digits_and_cannot_be_read) {
  EXPECT_EQ(printed(execution_variant_kind::driver_memory), "DRIVER_MEMORY");
  EXPECT_EQ(printed(execution_variant_kind::host_memory), "HOST_MEMORY");
  // Unlike the enumerations above, this one prints an unnamed value as its number instead of
  // raising.
  EXPECT_EQ(printed(static_cast<execution_variant_kind>(5)), "5");
  EXPECT_THROW(read_text<execution_variant_kind>("HOST_MEMORY"), core::general_error);
  EXPECT_EQ(core::any_as_string(make_execution_variant_holder(1)), "HOST_MEMORY");
}

TEST(property_value_types_test, properties_to_text_map_drops_the_excluded_name) {
  core::property_map properties;
  properties["A"] = core::any_value("text");
  properties["B"] = core::make_any_value(queue_priority_level::high);
  // An empty value keeps its entry and turns into an empty text; only the excluded name disappears
  // from the result.
  properties["C"] = core::any_value();
  properties[std::string(option_excluded_property)] = core::any_value("dropped");
  const auto texts = properties_to_text_map(properties);
  const std::map<std::string, std::string> expected = {{"A", "text"}, {"B", "HIGH"}, {"C", ""}};
  EXPECT_EQ(texts, expected);
  core::property_map bad;
  // 9 is no queue priority, so its printer raises. The error must come through the map conversion,
  // which neither skips the entry nor substitutes a text.
  bad["X"] = core::make_any_value(static_cast<queue_priority_level>(9));
  EXPECT_THROW(properties_to_text_map(bad), core::general_error);
}

TEST(property_value_types_test, small_text_conversions) {
  // Only the exact upper-case prefixes ACC and VPU are cut, three characters each: "VPU.1" leaves
  // ".1". A text that is nothing but the prefix becomes empty, while "AC" is too short to match
  // and stays whole.
  EXPECT_EQ(strip_device_name_prefix("ACC3720"), "3720");
  EXPECT_EQ(strip_device_name_prefix("VPU.1"), ".1");
  EXPECT_EQ(strip_device_name_prefix("ACC"), "");
  EXPECT_EQ(strip_device_name_prefix("VPU"), "");
  EXPECT_EQ(strip_device_name_prefix("AC"), "AC");
  EXPECT_EQ(strip_device_name_prefix("acc3720"), "acc3720");
  EXPECT_EQ(strip_device_name_prefix("GFX1"), "GFX1");
  EXPECT_EQ(unsigned_to_decimal_text(4294967295u), "4294967295");
  EXPECT_EQ(unsigned_to_decimal_text(0), "0");
  // Blanks, the tab and the final newline must survive; a plain word extraction from a stream
  // would stop after "a".
  EXPECT_EQ(text_through_stream("a b\tc\n"), "a b\tc\n");
  EXPECT_EQ(text_through_stream(""), "");
}

TEST(property_value_types_test, type_records_are_built_once_with_the_value_type_name) {
  const core::any_value a = core::make_any_value(number_pair{1, 2});
  const core::type_info_record& first = a.implementation()->get_type_info();
  const core::type_info_record& second =
      core::make_any_value(number_pair{3, 4}).implementation()->get_type_info();
  // The addresses are compared, not the contents: two holders with different values must share one
  // record for their type.
  EXPECT_EQ(&first, &second);
  EXPECT_NE(std::string(first.name).find("number_pair"), std::string::npos) << first.name;
  EXPECT_EQ(first.parent, nullptr);
  EXPECT_NE(first.hash.load(), 0u);
}

}  // namespace
}  // namespace inferium::testing
