/*
 * Checks how the attribute readers turn XML text into integers, floats and strings, and which
 * error each kind of bad text raises. Each text is wrapped in a small document by xml_with and
 * parsed, and the integer table sorts the reader's answer into an outcome through outcome_of.
 * Missing attributes, defaults and independence from the global locale have tests of their own.
 */
#include "inferium/host/files/xml_attributes.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::host {
namespace {

// How a reader answers one attribute text.
enum class outcome { value, bad_value, invalid, out_of_range };

// The node is only a handle into the document's memory, so the two are kept together and the node
// must not outlive this object.
struct parsed {
  pugi::xml_document document;
  pugi::xml_node node;
  explicit parsed(const std::string& xml) {
    EXPECT_TRUE(document.load_string(xml.c_str()));
    node = document.document_element();
  }
};

// The value goes in unescaped, so it must not hold a quote, an ampersand or a less-than sign.
std::string xml_with(const std::string& value) { return "<layer id=\"" + value + "\"/>"; }

// Runs one reader and sorts what it does into an outcome. value_out is written only when the
// reader returns. The bad-value error must name both the element and the attribute; an exception
// of another type passes through and fails the test.
template <typename Read>
outcome outcome_of(Read read, long double& value_out) {
  try {
    value_out = static_cast<long double>(read());
    return outcome::value;
  } catch (const std::invalid_argument&) {
    return outcome::invalid;
  } catch (const std::out_of_range&) {
    return outcome::out_of_range;
  } catch (const core::general_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("'layer'"), std::string::npos) << what;
    EXPECT_NE(what.find("attribute id"), std::string::npos) << what;
    return outcome::bad_value;
  }
}

TEST(XmlIntegerAttributes, ConversionTable) {
  struct expectation {
    outcome kind;
    // On x86-64 Linux long double has a 64-bit mantissa and holds each 64-bit integer exactly; a
    // double would round 9223372036854775807 up by one.
    long double value;
  };
  struct row {
    std::string text;
    expectation int32, int64, size;
  };
  const auto v = [](long double x) { return expectation{outcome::value, x}; };
  const expectation bad{outcome::bad_value, 0}, invalid{outcome::invalid, 0}, range{outcome::out_of_range, 0};
  // Text with no number at its start is invalid; a number followed by anything, even a space, is a
  // bad value, so "0x10" fails after its 0. A number too large for the type is out of range. The
  // size reader rejects negative numbers as bad values and stops at the largest signed 64-bit
  // value: 9223372036854775808 is out of range for it too.
  const row rows[] = {
      {"12", v(12), v(12), v(12)},
      {" 12", v(12), v(12), v(12)},
      {"+7", v(7), v(7), v(7)},
      {"-1", v(-1), v(-1), bad},
      {"12abc", bad, bad, bad},
      {"12 ", bad, bad, bad},
      {"0x10", bad, bad, bad},
      {"abc", invalid, invalid, invalid},
      {"", invalid, invalid, invalid},
      {"2147483647", v(2147483647.0L), v(2147483647.0L), v(2147483647.0L)},
      {"2147483648", range, v(2147483648.0L), v(2147483648.0L)},
      {"-2147483648", v(-2147483648.0L), v(-2147483648.0L), bad},
      {"-2147483649", range, v(-2147483649.0L), bad},
      {"9223372036854775807", range, v(9223372036854775807.0L), v(9223372036854775807.0L)},
      {"9223372036854775808", range, range, range},
  };
  for (const row& r : rows) {
    parsed p(xml_with(r.text));
    // The lambdas hold p by reference and are used only within this pass of the loop. The default
    // 99 appears in no row, so a reader that fell back to it on bad text would be noticed.
    const std::pair<std::function<long double()>, expectation> readers[] = {
        {[&] { return static_cast<long double>(xml_int_attribute(p.node, "id")); }, r.int32},
        {[&] { return static_cast<long double>(xml_int64_attribute(p.node, "id")); }, r.int64},
        {[&] { return static_cast<long double>(xml_size_attribute(p.node, "id")); }, r.size},
        // A present attribute is read exactly as by the required forms.
        {[&] { return static_cast<long double>(xml_int_attribute_or_default(p.node, "id", 99)); }, r.int32},
        {[&] { return static_cast<long double>(xml_int64_attribute_or_default(p.node, "id", 99)); }, r.int64},
        {[&] { return static_cast<long double>(xml_size_attribute_or_default(p.node, "id", 99)); }, r.size},
    };
    int index = 0;
    for (const auto& [read, expected] : readers) {
      long double value = 0;
      EXPECT_EQ(outcome_of(read, value), expected.kind) << "text '" << r.text << "' reader " << index;
      if (expected.kind == outcome::value) {
        EXPECT_EQ(value, expected.value) << r.text << " reader " << index;
      }
      ++index;
    }
  }
}

TEST(XmlAttributes, MissingAttributes) {
  parsed p("<root>\n  <layer name=\"conv\"/></root>");
  const pugi::xml_node layer = p.node.child("layer");
  EXPECT_EQ(xml_required_attribute(layer, "name"), "conv");
  EXPECT_EQ(xml_attribute_or_default(layer, "name", "x"), "conv");
  EXPECT_EQ(xml_attribute_or_default(layer, "type", "fallback"), "fallback");
  // An empty string is a default like any other; only a null pointer, tried below, means that
  // there is none.
  EXPECT_EQ(xml_attribute_or_default(layer, "type", ""), "");
  EXPECT_EQ(xml_int_attribute_or_default(layer, "id", -5), -5);
  EXPECT_EQ(xml_int64_attribute_or_default(layer, "id", std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(xml_size_attribute_or_default(layer, "id", 17u), 17u);

  // These reads have no default to fall back on, so each must raise the same error, whatever type
  // it reads.
  const std::function<void()> missing_reads[] = {
      [&] { xml_required_attribute(layer, "id"); }, [&] { xml_attribute_or_default(layer, "id", nullptr); },
      [&] { xml_int_attribute(layer, "id"); },      [&] { xml_int64_attribute(layer, "id"); },
      [&] { xml_size_attribute(layer, "id"); },     [&] { xml_float_attribute(layer, "id"); },
  };
  // The element's name starts 10 characters into the text.
  ASSERT_EQ(layer.offset_debug(), 10);
  for (const auto& read : missing_reads) {
    try {
      read();
      ADD_FAILURE() << "no error";
    } catch (const core::general_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("'layer' lacks required attribute id, at offset 10"), std::string::npos) << what;
    }
  }
}

TEST(XmlFloatAttribute, AcceptsOnlyAWholeNumber) {
  struct row {
    std::string text;
    std::optional<float> expected;  // empty: the bad-value error
  };
  // Leading space is accepted, trailing space is not. 1e50 is too large for a float and gives the
  // same error as unreadable text, unlike the integer readers, which report out of range
  // separately.
  const row rows[] = {
      {"1.5", 1.5f},
      {" -2.25", -2.25f},
      {"1e3", 1000.0f},
      {"0.1", 0.1f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1.5 ", std::nullopt},
      {"1,5", std::nullopt},
      {"abc", std::nullopt},
      {"1e50", std::nullopt},
  };
  for (const row& r : rows) {
    parsed p(xml_with(r.text));
    if (r.expected) {
      EXPECT_EQ(xml_float_attribute(p.node, "id"), *r.expected) << r.text;
    } else {
      EXPECT_THROW(xml_float_attribute(p.node, "id"), core::general_error) << r.text;
    }
  }
}

TEST(XmlFloatAttribute, IgnoresTheGlobalLocale) {
  // A global locale with a comma as decimal separator must not change how attributes read.
  struct comma_numpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The new locale takes over the facet and deletes it with its last user, so there is no delete
  // here. The call returns the former global locale, which is needed to put it back.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new comma_numpunct));
  parsed p(xml_with("2.5"));
  float value = 0;
  // A reader that followed the global locale would stop at the point and see "2" with text left
  // over. Catching the exception here lets the next line restore the locale in any case, so later
  // tests are not affected.
  EXPECT_NO_THROW(value = xml_float_attribute(p.node, "id"));
  std::locale::global(saved);
  EXPECT_EQ(value, 2.5f);
}

}  // namespace
}  // namespace inferium::host
