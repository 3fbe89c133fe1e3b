/*
 * Pins down how operation fields reach an attribute visitor and how stored values come back. The
 * first tests drive single adapters, which widen a field for reading, cache the widened copy, and
 * narrow or refuse a value on set. The later ones push a record of mixed fields through the visit
 * routines, using a recording visitor that logs calls and can store values, then compare both the
 * log and the fields. Reads come from the cache until a set drops it, so the order of get and set
 * matters in these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/window_modes.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using inferium::testing::recording_attribute_visitor;

TEST(FloatAsDoubleAdapterTest, WidensOnceAndReadsTheNarrowedFieldAfterASet) {
  float field = 0.1f;
  float_as_double_adapter adapter(field);
  EXPECT_FALSE(adapter.cache_valid());
  // The expected value is the float 0.1f widened, which differs from the double 0.1 because the
  // float holds fewer digits.
  EXPECT_EQ(adapter.get(), static_cast<double>(0.1f));
  EXPECT_TRUE(adapter.cache_valid());
  // The cached copy is returned without reading the field again.
  field = 2.0f;
  EXPECT_EQ(adapter.get(), static_cast<double>(0.1f));
  adapter.set(0.1);
  // A set drops the cache instead of keeping the double it was given. The next get therefore
  // reports what the field really holds after narrowing, not the 0.1 passed in.
  EXPECT_FALSE(adapter.cache_valid());
  EXPECT_EQ(field, 0.1f);
  EXPECT_EQ(adapter.get(), static_cast<double>(0.1f));
  EXPECT_NE(adapter.get(), 0.1);
}

TEST(FloatAsDoubleAdapterTest, ValuesBeyondTheFloatRangeBecomeInfinities) {
  float field = 0;
  float_as_double_adapter adapter(field);
  // 1e300 is far above the largest float, about 3.4e38, and the adapter turns it into an infinity
  // instead of refusing it as the int32 adapter does.
  adapter.set(1e300);
  EXPECT_EQ(field, std::numeric_limits<float>::infinity());
  adapter.set(-1e300);
  EXPECT_EQ(field, -std::numeric_limits<float>::infinity());
  // Just above the largest float but within half a unit: the largest float.
  adapter.set(static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 100));
  // Floats next to the maximum are 2^104 apart, so half a step is 2^103; an excess of 2^100 lies
  // below that and rounds back down.
  EXPECT_EQ(field, std::numeric_limits<float>::max());
  adapter.set(std::nan(""));
  EXPECT_TRUE(std::isnan(field));
}

TEST(FloatAsDoubleAdapterTest, SetsFromTypeErasedValues) {
  float field = 1.0f;
  float_as_double_adapter adapter(field);
  // Fills the cache first, so the later check that it is invalid proves set_from_any dropped it.
  adapter.get();
  adapter.set_from_any(core::make_any_value<double>(2.5));
  EXPECT_EQ(field, 2.5f);
  EXPECT_FALSE(adapter.cache_valid());
  adapter.get();
  adapter.set_from_any(core::make_any_value<float>(-0.75f));
  EXPECT_EQ(field, -0.75f);
  EXPECT_FALSE(adapter.cache_valid());
  // An empty value is a check failure, while a value of the wrong type is a general error that is
  // not a check failure. The two handlers below keep those apart, with the narrower one listed
  // first so that it gets the first chance to match.
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  try {
    adapter.set_from_any(core::make_any_value<std::int64_t>(3));
    FAIL();
  } catch (const core::check_failure_error&) {
    FAIL() << "a held type of the wrong kind is a general error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("float"), std::string::npos);
  }
  // Neither failed set touched the field: it still holds the last value stored successfully.
  EXPECT_EQ(field, -0.75f);
}

TEST(Int32AttributeAdapterTest, SignExtendsAndRefusesValuesOutsideTheRange) {
  std::int32_t field = -1;
  int32_attribute_adapter adapter(field);
  EXPECT_EQ(adapter.get(), -1);
  field = 5;
  EXPECT_EQ(adapter.get(), -1);  // the buffer is read once
  adapter.set(2);
  EXPECT_EQ(field, 2);
  EXPECT_EQ(adapter.get(), 2);
  // 2^32 + 2 would keep only its low bits: refused, and the field keeps its value.
  try {
    // The value is compared with the 32-bit range before narrowing; a plain cast would have stored
    // 2, the value the field already has, and hidden the loss.
    adapter.set((std::int64_t{1} << 32) + 2);
    FAIL();
  } catch (const core::check_failure_error& e) {
    // The message has to show the full 64-bit value that was refused, 4294967296 + 2.
    EXPECT_NE(std::string(e.what()).find("4294967298"), std::string::npos);
  }
  EXPECT_EQ(field, 2);
  // The lower end of the range is itself accepted.
  adapter.set(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(field, std::numeric_limits<std::int32_t>::min());
  // Both integer widths are accepted from a type-erased value, and the get after it shows that
  // this path refreshes the buffer too. A double is refused even when it holds a whole number such
  // as 1.0.
  adapter.set_from_any(core::make_any_value<std::int32_t>(7));
  EXPECT_EQ(adapter.get(), 7);
  adapter.set_from_any(core::make_any_value<std::int64_t>(-9));
  EXPECT_EQ(field, -9);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  EXPECT_THROW(adapter.set_from_any(core::make_any_value<double>(1.0)), core::general_error);
}

// An operation-like record of one field of every kind the routines hand over.
struct visited_fields {
  std::int32_t count = -1;
  // 2^40 does not fit in 32 bits, so a routine that cut the value down to int32 would be caught.
  std::int64_t offset = std::int64_t{1} << 40;
  double scale = 0.25;
  float ratio = 0.5f;
  std::vector<float> alphas{1.5f, -2.0f};
  std::vector<std::string> names{"relu", "tanh"};
  core::element_type type = core::element_type_f32;
  pool_rounding_type rounding = pool_rounding_type::ceil;

  // The order of these calls is the order of the recorded log, so the expected lists in the tests
  // below must follow it whenever a field is added or moved.
  void visit(core::attribute_visitor& v) {
    visit_int32_attribute(v, "count", count);
    visit_int64_attribute(v, "offset", offset);
    visit_double_attribute(v, "scale", scale);
    visit_float_attribute(v, "ratio", ratio);
    visit_float_list_attribute(v, "alphas", alphas);
    visit_text_list_attribute(v, "names", names);
    visit_element_type_attribute(v, "type", type);
    visit_enum_text_attribute(v, "rounding", rounding, core::enum_names_s16());
  }
};

TEST(AttributeVisitRoutinesTest, EachRoutineIsOneBalancedScopeOnItsEntry) {
  visited_fields fields;
  recording_attribute_visitor v;
  fields.visit(v);
  // Each entry is named after the adapter handed over, not the field's own type: the int32 field
  // arrives as int64, the float as double, and both the element type and the enumeration as text.
  const std::vector<std::string> expected{
      "begin count",  "int64 count",       "end count",  "begin offset",   "int64 offset",    "end offset",
      "begin scale",  "double scale",      "end scale",  "begin ratio",    "double ratio",    "end ratio",
      "begin alphas", "float_list alphas", "end alphas", "begin names",    "text_list names", "end names",
      "begin type",   "text type",         "end type",   "begin rounding", "text rounding",   "end rounding"};
  EXPECT_EQ(v.calls, expected);
  EXPECT_EQ(v.ints["count"], -1);
  EXPECT_EQ(v.ints["offset"], std::int64_t{1} << 40);
  EXPECT_EQ(v.doubles["scale"], 0.25);
  // 0.5 is exact in both float and double, so widening leaves it unchanged and plain equality is
  // enough.
  EXPECT_EQ(v.doubles["ratio"], 0.5);
  EXPECT_EQ(v.float_lists["alphas"], (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(v.text_lists["names"], (std::vector<std::string>{"relu", "tanh"}));
  EXPECT_EQ(v.texts["type"], core::element_type_name(core::element_type_f32));
  EXPECT_EQ(v.texts["rounding"], core::enum_value_to_name(core::enum_names_s16(), 1));
}

TEST(AttributeVisitRoutinesTest, StoresGoBackIntoTheFields) {
  visited_fields fields;
  recording_attribute_visitor v;
  // Values to store are set up before the visit, since the visitor writes them through the
  // adapters while the visit is running.
  v.store_ints["count"] = 12;
  v.store_ints["offset"] = -3;
  v.store_doubles["scale"] = 4.0;
  v.store_doubles["ratio"] = 0.1;
  v.store_float_lists["alphas"] = {3.0f};
  v.store_texts["type"] = core::element_type_name(core::element_type_i64);
  // Enumeration names are compared without regard to letter case.
  std::string upper = core::enum_value_to_name(core::enum_names_s16(), 2);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  v.store_texts["rounding"] = upper;
  fields.visit(v);
  EXPECT_EQ(fields.count, 12);
  EXPECT_EQ(fields.offset, -3);
  EXPECT_EQ(fields.scale, 4.0);
  EXPECT_EQ(fields.ratio, 0.1f);
  EXPECT_EQ(fields.alphas, (std::vector<float>{3.0f}));
  EXPECT_EQ(fields.type, core::element_type_i64);
  EXPECT_EQ(fields.rounding, pool_rounding_type::ceil_trunc);
  // A second visit reads the stored values back.
  recording_attribute_visitor again;
  fields.visit(again);
  EXPECT_EQ(again.ints["count"], 12);
  // The field kept the narrowed 0.1f, so the second visitor sees that value widened and not the
  // double 0.1 stored first.
  EXPECT_EQ(again.doubles["ratio"], static_cast<double>(0.1f));
  EXPECT_EQ(again.texts["rounding"], core::enum_value_to_name(core::enum_names_s16(), 2));
}

TEST(AttributeVisitRoutinesTest, UnknownEnumerationNamesAreQuotedInTheFailure) {
  visited_fields fields;
  recording_attribute_visitor v;
  v.store_texts["rounding"] = "sideways";
  try {
    fields.visit(v);
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("sideways"), std::string::npos);
    // The message names the enumeration as well as the rejected text, which tells the reader which
    // set of names was searched.
    EXPECT_NE(std::string(e.what()).find(core::enum_names_s16().type_name()), std::string::npos);
  }
  // The lookup fails before the assignment, so the field keeps its initial value.
  EXPECT_EQ(fields.rounding, pool_rounding_type::ceil);
}

TEST(EnumTextAdapterTest, SetsFromTextsAndFromTheEnumerationItself) {
  pool_rounding_type field = pool_rounding_type::floor;
  enum_text_adapter<pool_rounding_type> adapter(field, core::enum_names_s16());
  adapter.set_from_any(core::any_value(core::enum_value_to_name(core::enum_names_s16(), 1)));
  EXPECT_EQ(field, pool_rounding_type::ceil);
  adapter.set_from_any(core::make_any_value<pool_rounding_type>(pool_rounding_type::ceil_trunc));
  EXPECT_EQ(field, pool_rounding_type::ceil_trunc);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  // A bare integer is refused although 1 is the number of a valid enumerator; just texts and the
  // enumeration type itself are taken.
  EXPECT_THROW(adapter.set_from_any(core::make_any_value<std::int64_t>(1)), core::general_error);
  // No name exists for 9, so reading throws instead of handing out a made-up text.
  field = static_cast<pool_rounding_type>(9);
  EXPECT_THROW(adapter.get(), core::check_failure_error);
}

TEST(AttributeVisitRoutinesTest, VisitorsWithoutTheNewEntriesGetTheGeneralOne) {
  // A visitor that only implements the original entries still sees every attribute.
  class general_only final : public core::attribute_visitor {
   public:
    std::vector<std::string> others;
    // These three entries have empty bodies, so count, offset, type and rounding leave no trace in
    // others.
    void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
    void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
    void on_enum_adapter(const std::string&, core::text_attribute_adapter&) override {}
    void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
      others.push_back(name);
      // The float field is also offered through a double adapter, so the cast matches for scale
      // and ratio and both double: 0.25 to 0.5 and 0.5 to 1.0. For the two lists it yields null
      // and they stay as they are.
      if (auto* d = dynamic_cast<core::double_attribute_adapter*>(&adapter)) d->set(d->get() * 2);
    }
    std::string qualified_name() override { return scope; }
    void begin_scope(const std::string& name) override { scope = name; }
    std::string end_scope() override { return scope; }
    std::string scope;
  };
  visited_fields fields;
  general_only v;
  fields.visit(v);
  EXPECT_EQ(v.others, (std::vector<std::string>{"scale", "ratio", "alphas", "names"}));
  EXPECT_EQ(fields.scale, 0.5);
  EXPECT_EQ(fields.ratio, 1.0f);
}

}  // namespace
}  // namespace inferium::ops
