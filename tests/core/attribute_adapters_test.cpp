/*
 * Checks the adapters through which a visitor reads and writes attributes, using a visitor that
 * records its calls. An enumeration is exchanged as the text of its name, and refused input leaves
 * the bound variable as it was. Visiting a field opens a scope, hands over one adapter under the
 * dotted scope name and closes the scope again. A broadcast spec needs an enclosing scope from its
 * caller, which it closes and reopens around the kind and, where the kind calls for it, follows
 * with the axis.
 */
#include "inferium/core/attribute_adapters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace inferium::core {
namespace {

// Logs every call; stores `int_value` and `enum_text` through the adapters when they are set.
class logging_visitor final : public core::attribute_visitor {
 public:
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter&) override {
    log.push_back("list " + name);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override {
    // The value is logged before it is overwritten, so the log shows what the field held on entry.
    log.push_back("int " + name + "=" + std::to_string(adapter.get()));
    if (int_value) adapter.set(*int_value);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    log.push_back("enum " + name + "=" + adapter.get());
    // Empty text means leave the value alone, so this visitor can't write an empty string.
    if (!enum_text.empty()) adapter.set(enum_text);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter&) override {
    log.push_back("other " + name);
  }
  // Joins the open scopes from outermost to innermost: {"op", "n"} gives "op.n", and no dot goes
  // before the first name.
  std::string qualified_name() override {
    std::string name;
    for (const auto& s : scopes) name += (name.empty() ? "" : ".") + s;
    return name;
  }
  void begin_scope(const std::string& name) override {
    scopes.push_back(name);
    log.push_back("begin " + name);
  }
  // Needs a matching begin_scope: back() and pop_back() on an empty vector are undefined.
  std::string end_scope() override {
    std::string name = scopes.back();
    scopes.pop_back();
    log.push_back("end " + name);
    return name;
  }

  std::vector<std::string> log;
  std::vector<std::string> scopes;
  // Being optional, it can ask for 0 to be written, which a plain number with 0 as "unset" could
  // not.
  std::optional<std::int64_t> int_value;
  std::string enum_text;
};

TEST(EnumAdapter, ReadsAndWritesByNameInTheTable) {
  broadcast_kind kind = broadcast_kind::axis_aligned;
  auto adapter = make_enum_adapter(kind);
  EXPECT_EQ(adapter.get(), "axis");
  // The lookup accepts upper case, while get() returns the lower-case spelling of the table.
  adapter.set("NUMPY");
  EXPECT_EQ(kind, broadcast_kind::right_aligned);
  EXPECT_THROW(adapter.set("sideways"), check_failure_error);
  // The unknown name threw before anything was stored.
  EXPECT_EQ(kind, broadcast_kind::right_aligned);

  element_type type = element_type_f32;
  auto type_adapter = make_enum_adapter(type);
  EXPECT_EQ(type_adapter.get(), element_type_name(element_type_f32));
  type_adapter.set(element_type_name(element_type_i64));
  EXPECT_EQ(type, element_type_i64);
}

TEST(EnumAdapter, SetFromAnyTakesTextsAndOwnValuesOnly) {
  broadcast_kind kind = broadcast_kind::none;
  auto adapter = make_enum_adapter(kind);
  adapter.set_from_any(any_value("axis"));
  EXPECT_EQ(kind, broadcast_kind::axis_aligned);
  adapter.set_from_any(make_any_value(broadcast_kind::right_aligned));
  EXPECT_EQ(kind, broadcast_kind::right_aligned);
  // A valid number of another enumeration type, or a plain number, is refused; so is nothing.
  EXPECT_THROW(adapter.set_from_any(make_any_value(broadcast_ext_kind::axis_aligned)), general_error);
  // The number is refused for its type, whatever its value; an enumeration is set from its name or
  // from a value of its own type.
  EXPECT_THROW(adapter.set_from_any(make_any_value<std::int32_t>(2)), general_error);
  EXPECT_THROW(adapter.set_from_any(any_value()), check_failure_error);
  EXPECT_EQ(kind, broadcast_kind::right_aligned);
  // EXPECT_THROW also passes for types derived from the one it names, so it can't tell these two
  // errors apart. The more specific handler comes first, since handlers are tried in order.
  try {
    adapter.set_from_any(make_any_value<std::int32_t>(2));
  } catch (const check_failure_error&) {
    ADD_FAILURE() << "a value of another type is a general error, not a check failure";
  } catch (const general_error& e) {
    EXPECT_NE(std::string(e.what()).find("broadcast_kind"), std::string::npos) << e.what();
  }
}

TEST(BroadcastSpecVisit, AxisIsVisitedOnlyForTheAxisAlignedKind) {
  struct row {
    broadcast_kind kind;
    std::vector<std::string> log;
  } rows[] = {
      {broadcast_kind::right_aligned,
       {"end spec", "begin spec", "enum spec=numpy", "end spec", "begin spec"}},
      {broadcast_kind::axis_aligned,
       {"end spec", "begin spec", "enum spec=axis", "end spec", "begin spec", "begin second_operand_axis",
        "int spec.second_operand_axis=1", "end second_operand_axis"}},
  };
  for (const row& r : rows) {
    broadcast_spec spec{r.kind, 1};
    broadcast_spec_adapter<broadcast_spec> adapter(spec);
    logging_visitor visitor;
    // The visit begins by ending a scope, so one must be open beforehand. Clearing the log
    // afterwards leaves only the calls of the visit itself.
    visitor.begin_scope("spec");
    visitor.log.clear();
    broadcast_spec_visit(adapter, visitor);
    EXPECT_EQ(visitor.log, r.log);
    // The closing and reopening balance out: the caller gets its scope back under the same name.
    EXPECT_EQ(visitor.scopes, std::vector<std::string>{"spec"});
  }
  EXPECT_EQ(std::string(broadcast_axis_attribute_name).size(), 19u);
}

TEST(BroadcastSpecVisit, VisitorsWriteKindAndAxisBack) {
  broadcast_ext_spec spec{broadcast_ext_kind::axis_aligned, 0};
  broadcast_spec_adapter<broadcast_ext_spec> adapter(spec);
  logging_visitor visitor;
  visitor.int_value = 3;
  visitor.begin_scope("b");
  broadcast_spec_visit(adapter, visitor);
  // The extended spec names its axis scope "axis", where the plain spec uses
  // "second_operand_axis".
  EXPECT_EQ(visitor.log.back(), "end axis");
  EXPECT_EQ(spec.axis, 3);

  visitor.enum_text = "bidirectional";
  broadcast_spec_visit(adapter, visitor);
  // int_value is still set from the first visit, so only the kind is checked here.
  EXPECT_EQ(spec.kind, broadcast_ext_kind::bidirectional);
}

TEST(FieldVisiting, EachHelperOpensAScopeHandsOneAdapterAndClosesIt) {
  std::int64_t number = 5;
  std::string text = "a";
  logging_visitor visitor;
  visitor.int_value = -9;
  visitor.begin_scope("op");
  // With int_value at -9 the log still reads 5, while number ends as -9.
  visit_int64_field(visitor, "n", number);
  // Text shares the callback used for enumerations, which is why its entry starts with "enum";
  // enum_text is empty, so "a" stays.
  visit_text_field(visitor, "t", text);
  std::vector<float> values{1.5f};
  // A float vector has no callback of its own here and arrives through the general one.
  visit_value_field(visitor, "v", values);
  EXPECT_EQ(number, -9);
  EXPECT_EQ(visitor.log,
            (std::vector<std::string>{"begin op", "begin n", "int op.n=5", "end n", "begin t", "enum op.t=a",
                                      "end t", "begin v", "other op.v", "end v"}));
  int64_value_adapter adapter(number);
  int64_adapter_set(adapter, 12);
  EXPECT_EQ(number, 12);
}

}  // namespace
}  // namespace inferium::core
