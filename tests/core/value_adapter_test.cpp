#include "inferium/core/value_adapter.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

TEST(ValueAdapter64, GetIsCachedUntilTheAdapterStores) {
  std::int64_t attribute = 5;
  int64_value_adapter adapter(attribute);
  EXPECT_EQ(adapter.get(), 5);
  attribute = 6;  // changed behind the adapter's back: the cache still answers
  EXPECT_EQ(adapter.get(), 5);
  adapter.set_from_any(make_any_value(std::int64_t{11}));
  EXPECT_EQ(attribute, 11);
  EXPECT_EQ(adapter.get(), 11);
  adapter.set(-3);
  EXPECT_EQ(attribute, -3);
  EXPECT_EQ(adapter.get(), -3);
}

TEST(ValueAdapter64, StoredTypeIsTakenDirectly) {
  std::uint64_t attribute = 1;
  uint64_value_adapter adapter(attribute);
  EXPECT_EQ(adapter.get(), 1);
  adapter.set_from_any(make_any_value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(attribute, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(adapter.get(), -1);
  adapter.set_from_any(make_any_value(std::int64_t{42}));
  EXPECT_EQ(attribute, 42u);
}

TEST(ValueAdapter64, RefusedValuesLeaveTheAttributeUnchanged) {
  std::int64_t attribute = 7;
  int64_value_adapter adapter(attribute);
  EXPECT_THROW(adapter.set_from_any(any_value()), check_failure_error);
  EXPECT_EQ(attribute, 7);
  try {
    adapter.set_from_any(make_any_value(std::int32_t{1}));
    FAIL();
  } catch (const general_error& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("long"), std::string::npos) << text;
    EXPECT_NE(text.find("int"), std::string::npos) << text;
  }
  // Texts are not parsed by the adapter.
  EXPECT_THROW(adapter.set_from_any(any_value("8")), general_error);
  EXPECT_EQ(attribute, 7);
}

// A visitor that replaces every 64-bit attribute it is shown.
class replacing_visitor : public core::attribute_visitor {
 public:
  std::vector<std::string> seen;
  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override {
    seen.push_back(name + "=" + std::to_string(adapter.get()));
    adapter.set_from_any(make_any_value(adapter.get() * 10));
  }
  void on_enum_adapter(const std::string&, core::text_attribute_adapter&) override {}
  void on_other_adapter(const std::string&, core::attribute_adapter&) override {}
  std::string qualified_name() override { return scope_; }
  void begin_scope(const std::string& name) override { scope_ = name; }
  std::string end_scope() override { return std::exchange(scope_, std::string()); }

 private:
  std::string scope_;
};

TEST(ValueAdapter64, VisitorStoresThroughTheAdapter) {
  std::int64_t axis = 4;
  replacing_visitor visitor;
  visitor.begin_scope("axis");
  int64_value_adapter adapter(axis);
  visitor.on_int64_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"axis=4"}));
  EXPECT_EQ(axis, 40);
  EXPECT_EQ(&adapter.get_type_info(), &int64_value_adapter(axis).get_type_info());
  std::uint64_t unsigned_axis = 0;
  EXPECT_FALSE(adapter.get_type_info() == uint64_value_adapter(unsigned_axis).get_type_info());
}

}  // namespace
}  // namespace inferium::core
