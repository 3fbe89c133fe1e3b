/*
 * Follows attributes from real operations through their adapters to a visitor and back.
 * recording_visitor logs each call with the scope it belongs to and, when store is set, writes new
 * values through the integer and text adapters during the visit. The tests compare that log with
 * the expected nesting and then look at the operation or field to see whether the stored value
 * arrived. Adapters that have no entry of their own in this visitor, such as those for booleans
 * and sets, go through the general one.
 */
#include "inferium/ops/framework/attribute_visiting.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/selection/select_op.hpp"

namespace inferium::ops {
namespace {

// Records every call in order and can store new values through the adapters it is handed.
class recording_visitor : public core::attribute_visitor {
 public:
  std::vector<std::string> calls;
  std::string new_kind;
  std::int64_t new_axis = 0;
  // While false, a visit just reads; when true, new_axis and new_kind must already hold the values
  // to write.
  bool store = false;

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    calls.push_back("list " + name + " " + std::to_string(adapter.get().size()));
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override {
    calls.push_back("int64 " + name + " " + std::to_string(adapter.get()));
    if (store) adapter.set(new_axis);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    calls.push_back("enum " + name + " " + adapter.get());
    if (store) adapter.set(new_kind);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    calls.push_back("other " + name);
    last_other = &adapter;
  }
  // Joins the open scopes from outermost to innermost with dots: open scopes a and axis give
  // a.axis.
  std::string qualified_name() override {
    std::string q;
    for (const std::string& s : scopes_) q += (q.empty() ? "" : ".") + s;
    return q;
  }
  void begin_scope(const std::string& name) override {
    scopes_.push_back(name);
    calls.push_back("begin " + name);
  }
  // Needs an open scope, because back() and pop_back() on an empty vector are undefined. The name
  // is copied before the pop destroys it.
  std::string end_scope() override {
    std::string name = scopes_.back();
    scopes_.pop_back();
    calls.push_back("end " + name);
    return name;
  }
  // A bare pointer without ownership; it may be followed only while the adapter it points to is
  // still alive.
  core::attribute_adapter* last_other = nullptr;

 private:
  std::vector<std::string> scopes_;
};

TEST(AttributeVisitingTest, BroadcastSpecificationIsVisitedAndRestored) {
  element_wise_add_op add;
  recording_visitor visitor;
  EXPECT_TRUE(add.visit_attributes(visitor));
  const std::string name = broadcast_spec_attribute_name;
  EXPECT_EQ(name.size(), 14u);
  // The axis scope opens before the outer one closes, so the axis is reported with both names
  // joined, while the kind carries the outer name alone.
  EXPECT_EQ(visitor.calls,
            (std::vector<std::string>{"begin " + name, "enum " + name + " numpy", "begin axis",
                                      "int64 " + name + ".axis 0", "end axis", "end " + name}));
  visitor.calls.clear();
  visitor.store = true;
  visitor.new_kind = "AXIS";
  visitor.new_axis = -1;
  select_op select;
  EXPECT_TRUE(select.visit_attributes(visitor));
  // The text AXIS selected the axis-aligned kind despite its capitals, and the negative axis was
  // stored as given.
  EXPECT_EQ(select.get_broadcast_spec(), (core::broadcast_spec{core::broadcast_kind::axis_aligned, -1}));
  visitor.new_kind = "sideways";
  EXPECT_THROW(select.visit_attributes(visitor), core::general_error);
}

TEST(AttributeVisitingTest, BooleanAdapterSetsFromValuesThatHoldABool) {
  bool field = false;
  bool_attribute_adapter adapter(field);
  adapter.set_from_any(core::make_any_value(true));
  EXPECT_TRUE(field);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::general_error);
  EXPECT_TRUE(field);
  // An int32 zero is not converted to false: the held type has to be bool, and the field keeps its
  // value after the refusal.
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(std::int32_t{0})), core::general_error);
  EXPECT_TRUE(field);

  recording_visitor visitor;
  visit_bool_attribute(visitor, "flag", field);
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"begin flag", "other flag", "end flag"}));
}

// Sets every boolean it is handed to false while the adapter is alive.
class flag_clearing_visitor final : public recording_visitor {
 public:
  std::vector<std::string> flags;
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    // The base call comes first so that the log and last_other are kept up as in the plain
    // recorder.
    recording_visitor::on_other_adapter(name, adapter);
    if (auto* flag = dynamic_cast<bool_attribute_adapter*>(&adapter)) {
      flags.push_back(name);
      flag->set_from_any(core::make_any_value(false));
    }
  }
};

TEST(AttributeVisitingTest, DivisionVisitsItsRoundingFlagAfterTheBroadcastRule) {
  division_op division;
  recording_visitor visitor;
  EXPECT_TRUE(division.visit_attributes(visitor));
  // Nine calls are six for the broadcast rule, at indices 0 to 5, followed by begin, other and end
  // for the flag.
  ASSERT_EQ(visitor.calls.size(), 9u);
  EXPECT_EQ(visitor.calls[6], "begin floor_round");
  EXPECT_EQ(visitor.calls[7], "other floor_round");
  // A visitor that sets the flag turns truncating rounding on, so the flag survives a round trip.
  EXPECT_TRUE(division.floor_division());
  flag_clearing_visitor clearing;
  EXPECT_TRUE(division.visit_attributes(clearing));
  EXPECT_EQ(clearing.flags, (std::vector<std::string>{"floor_round"}));
  EXPECT_FALSE(division.floor_division());
}

TEST(AttributeVisitingTest, ListAndSetAdapters) {
  std::vector<std::int64_t> list{3, 1, 2};
  recording_visitor visitor;
  visit_int64_list_attribute(visitor, "pads", list);
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"begin pads", "list pads 3", "end pads"}));

  std::set<std::int64_t> empty;
  int64_set_adapter fresh(empty);
  // Building the adapter does not read the set; the cache is still unfilled and its list empty.
  EXPECT_FALSE(fresh.cache_filled());
  EXPECT_TRUE(fresh.cached_list().empty());

  std::set<std::int64_t> axes{5, -1, 2};
  int64_set_adapter adapter(axes);
  // A std::set iterates in ascending order, so {5, -1, 2} is read as -1, 2, 5.
  EXPECT_EQ(adapter.get(), (std::vector<std::int64_t>{-1, 2, 5}));
  // The duplicate 4 collapses in the set, and the next get returns the set's contents, 0 and 4,
  // not the list that was passed in.
  adapter.set({4, 4, 0});
  EXPECT_EQ(axes, (std::set<std::int64_t>{0, 4}));
  EXPECT_EQ(adapter.get(), (std::vector<std::int64_t>{0, 4}));

  visitor.calls.clear();
  visit_int64_set_attribute(visitor, "axes", axes);
  // The set arrives at the general entry, unlike the vector above, which has a list entry of its
  // own.
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"begin axes", "other axes", "end axes"}));
}

}  // namespace
}  // namespace inferium::ops
