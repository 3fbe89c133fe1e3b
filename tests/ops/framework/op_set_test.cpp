#include "inferium/ops/framework/op_set.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

// Small operation classes with records of their own: a base, two classes below it and a second
// version of one of them, plus a class whose name differs from the first only in letter case.
class toy_op : public graph::node_base {
 public:
  void validate_node() override {}
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

#define TOY_CLASS(cls, base, name_text, version_text, parent)                             \
  class cls : public base {                                                               \
   public:                                                                                \
    static const core::type_info_record& type_info() {                                    \
      static const core::type_info_record record(name_text, version_text, &(parent));     \
      record.get_hash();                                                                  \
      return record;                                                                      \
    }                                                                                     \
    const core::type_info_record& node_type_info() const override { return type_info(); } \
  };

TOY_CLASS(toy_base, toy_op, "toy_base", "test_base", graph::common_op_type_info())
TOY_CLASS(toy_first, toy_base, "toy", "test1", toy_base::type_info())
TOY_CLASS(toy_second, toy_base, "toy", "test2", toy_base::type_info())
TOY_CLASS(toy_upper, toy_op, "TOY", "test1", graph::common_op_type_info())
TOY_CLASS(toy_sibling, toy_base, "sibling", "test1", toy_base::type_info())
#undef TOY_CLASS

template <class T>
op_factory factory_of() {
  return &op_default_factory<T>;
}

// A factory whose objects carry a given name, to tell two factories of one class apart.
op_factory named_factory(const std::string& name) {
  return [name] {
    auto node = op_default_factory<toy_first>();
    node->set_given_name(name);
    return node;
  };
}

TEST(OpSetNameKey, UpperCasesAsciiLettersOnly) {
  struct row {
    std::string name, key;
  };
  const row rows[] = {{"", ""},
                      {"add", "ADD"},
                      {"Graph_Input", "GRAPH_INPUT"},
                      {"a1-b2.c3 z", "A1-B2.C3 Z"},
                      {"ALREADY", "ALREADY"},
                      {"\xe9t\xc3\xa9", "\xe9T\xc3\xa9"}};
  for (const row& r : rows) EXPECT_EQ(op_set_name_key(r.name), r.key) << r.name;
}

TEST(OpSet, EmptySetHasNoTypesAndCreatesNothing) {
  op_set unnamed;
  EXPECT_EQ(unnamed.name(), "");
  EXPECT_TRUE(unnamed.types().empty());
  EXPECT_EQ(unnamed.create_ignoring_case("toy"), nullptr);
  EXPECT_EQ(unnamed.create_ignoring_case(""), nullptr);
  EXPECT_EQ(op_set("named").name(), "named");
}

TEST(OpSet, CreatesByNameInAnyCase) {
  op_set set("s");
  set.insert("Toy", toy_first::type_info(), factory_of<toy_first>());
  for (const char* name : {"Toy", "toy", "TOY", "tOy"}) {
    auto node = set.create_ignoring_case(name);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_EQ(&node->node_type_info(), &toy_first::type_info()) << name;
  }
  EXPECT_EQ(set.create_ignoring_case("toys"), nullptr);
  EXPECT_EQ(set.create_ignoring_case(""), nullptr);
  EXPECT_NE(set.find_by_name("Toy"), nullptr);
  EXPECT_EQ(set.find_by_name("toy"), nullptr);
}

TEST(OpSet, NameDifferingOnlyInCaseReplacesTheCaseFreeEntry) {
  op_set set;
  set.insert("toy", toy_first::type_info(), factory_of<toy_first>());
  set.insert("TOY", toy_upper::type_info(), factory_of<toy_upper>());
  EXPECT_EQ(set.create_ignoring_case("toy")->node_type_info(), toy_upper::type_info());
  EXPECT_EQ(*set.find_by_name("toy"), toy_first::type_info());
  EXPECT_EQ(*set.find_by_name("TOY"), toy_upper::type_info());
  EXPECT_EQ(set.types().size(), 2u);
  EXPECT_TRUE(set.contains(toy_first::type_info()));
  EXPECT_TRUE(set.contains(toy_upper::type_info()));
}

TEST(OpSet, LaterVersionOfANameIsCreatedWhileTheEarlierStaysListed) {
  op_set set;
  set.insert("toy", toy_first::type_info(), factory_of<toy_first>());
  set.insert("toy", toy_second::type_info(), factory_of<toy_second>());
  EXPECT_EQ(set.create_ignoring_case("TOY")->node_type_info(), toy_second::type_info());
  EXPECT_EQ(*set.find_by_name("toy"), toy_second::type_info());
  ASSERT_EQ(set.types().size(), 2u);
  // Ordered by name, then version text.
  EXPECT_EQ(std::string(set.types().begin()->version), "test1");
  EXPECT_EQ(set.factory_at(toy_first::type_info())()->node_type_info(), toy_first::type_info());
}

TEST(OpSet, SameRecordAgainReplacesOnlyTheFactory) {
  op_set set;
  set.insert("toy", toy_first::type_info(), named_factory("first"));
  set.insert("toy", toy_first::type_info(), named_factory("second"));
  EXPECT_EQ(set.types().size(), 1u);
  EXPECT_EQ(set.create_ignoring_case("toy")->given_name(), "second");
}

TEST(OpSet, FactoryOfUnknownRecordIsOutOfRange) {
  op_set set;
  set.insert("toy", toy_first::type_info(), factory_of<toy_first>());
  EXPECT_THROW(set.factory_at(toy_second::type_info()), std::out_of_range);
}

TEST(OpSet, AssignmentCopiesEverythingOrNothingOnSelf) {
  op_set source("source");
  source.insert("toy", toy_first::type_info(), factory_of<toy_first>());
  op_set target("target");
  target.insert("sibling", toy_sibling::type_info(), factory_of<toy_sibling>());

  const op_set& itself = target;
  target = itself;
  EXPECT_EQ(target.name(), "target");
  EXPECT_EQ(target.types().size(), 1u);
  EXPECT_NE(target.create_ignoring_case("sibling"), nullptr);

  target = source;
  EXPECT_EQ(target.name(), "source");
  EXPECT_EQ(target.types().size(), 1u);
  EXPECT_FALSE(target.contains(toy_sibling::type_info()));
  EXPECT_EQ(target.create_ignoring_case("sibling"), nullptr);
  EXPECT_EQ(target.find_by_name("sibling"), nullptr);
  EXPECT_THROW(target.factory_at(toy_sibling::type_info()), std::out_of_range);
  EXPECT_EQ(target.create_ignoring_case("TOY")->node_type_info(), toy_first::type_info());
}

TEST(OpRegistration, RegistersTheRecordUnderItsNameOnce) {
  op_set set;
  register_op_type<toy_first>(set);
  register_op_type<toy_first>(set);
  ASSERT_EQ(set.types().size(), 1u);
  const core::type_info_record& held = *set.types().begin();
  EXPECT_EQ(held, toy_first::type_info());
  EXPECT_NE(&held, &toy_first::type_info());
  EXPECT_EQ(held.hash.load(), toy_first::type_info().hash.load());
  EXPECT_EQ(*set.find_by_name("toy"), toy_first::type_info());
  EXPECT_EQ(*set.find_ignoring_case("tOY"), toy_first::type_info());
}

TEST(OpRegistration, FactoryMakesDistinctDefaultObjectsReportingTheirOwnRecord) {
  op_set set;
  register_op_type<toy_first>(set);
  auto a = set.create_ignoring_case("toy");
  auto b = set.create_ignoring_case("toy");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_GT(b->instance_number(), a->instance_number());
  EXPECT_EQ(a->input_count(), 0u);
  EXPECT_EQ(a->output_count(), 0u);

  const core::type_info_record& record = a->node_type_info();
  EXPECT_EQ(&record, &toy_first::type_info());
  EXPECT_TRUE(record.is_castable(toy_first::type_info()));
  EXPECT_TRUE(record.is_castable(toy_base::type_info()));
  EXPECT_TRUE(record.is_castable(graph::common_op_type_info()));
  EXPECT_FALSE(record.is_castable(toy_sibling::type_info()));
  EXPECT_FALSE(record.is_castable(toy_second::type_info()));
}

TEST(OpRegistration, SetsHoldTheirOwnCopiesOfOneRecord) {
  op_set first, second;
  register_op_type<toy_first>(first);
  register_op_type<toy_first>(second);
  const core::type_info_record& a = *first.types().begin();
  const core::type_info_record& b = *second.types().begin();
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash.load(), b.hash.load());
  EXPECT_NE(&first.factory_at(a), &second.factory_at(b));
}

}  // namespace
}  // namespace inferium::ops
