/*
 * Checks a set of names that nodes carry in their attribute map, and the predicates that use such
 * sets to split a graph into nodes inside and outside. The first tests follow a set from its
 * creation on a node through merging, text form, copying to a replacing node and editing by a
 * visitor. The later ones name the nodes of a small graph and ask whether consumers or inputs lie
 * outside a given set. The last one counts nodes per state variable in a map that the caller owns.
 */
#include "inferium/graph/node_name_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/node_name_predicates.hpp"
#include "tests/support/test_nodes.hpp"

using namespace inferium::graph;

namespace inferium::host {
namespace {

using testing::make_input;
using testing::make_pass;

// Returning the pointer with its own type lets a node be made and named in one declaration without
// losing its concrete class.
template <typename N>
std::shared_ptr<N> named(std::shared_ptr<N> node, const std::string& name) {
  node->set_given_name(name);
  return node;
}

// This overwrites a set stored earlier and does not add the node's own name, so a test that wants
// it must list it.
void set_names(graph::node_base& node, name_set names) {
  node.attributes()[node_name_set_attribute::key()] =
      graph::name_set_to_any(graph::node_name_set_attribute(std::move(names)));
}

// Sorting gives a fixed order to compare, whatever order the set is walked in.
std::vector<std::string> sorted(const node_name_set& names) {
  std::vector<std::string> v(names.begin(), names.end());
  std::sort(v.begin(), v.end());
  return v;
}

TEST(NodeNameSet, InitMergeAndText) {
  auto a = named(make_input(), "A");
  auto b = named(make_input(), "B");
  auto plain = named(make_input(), "P");
  // The initial set holds just the node's current name, so the name must be given before this
  // line.
  a->attributes()[node_name_set_attribute::key()] = name_set_init(*a);
  set_names(*b, {"C", "B"});
  EXPECT_EQ(node_name_set_names(*a), (std::vector<std::string>{"A"}));
  EXPECT_EQ(node_name_set_names(*plain), std::vector<std::string>{});

  // Nodes without the attribute add nothing, not even their own names.
  const core::any_value merged = graph::name_set_merge({a, plain, b});
  EXPECT_EQ(graph::any_as_name_set(merged).names, (graph::name_set{"A", "B", "C"}));
  EXPECT_EQ(core::any_as_string(merged), "A,B,C");
  EXPECT_EQ(graph::any_as_name_set(merged).attribute_to_text(), "A,B,C");
  // Merging nodes that carry no attribute still gives a name set, an empty one, and not an empty
  // value.
  const core::any_value none = graph::name_set_merge({plain});
  EXPECT_TRUE(graph::any_as_name_set(none).names.empty());
  EXPECT_EQ(graph::any_as_name_set(none).attribute_to_text(), "");

  // Carried to a replacing node through the runtime-attribute copy, which merges.
  auto replacement = named(make_pass({a->output_port(0), b->output_port(0)}), "R");
  // Two sources go to one target, so their sets {A} and {B, C} are joined. The target's own name R
  // does not enter the set.
  graph::copy_runtime_attributes({a, b}, {std::shared_ptr<graph::node_base>(replacement)});
  EXPECT_EQ(node_name_set_names(*replacement), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_THROW(graph::any_as_name_set(core::any_value("A")), core::general_error);
}

class recording_visitor : public core::attribute_visitor {
 public:
  std::string name;
  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string&, core::text_attribute_adapter&) override {}
  // The checks sit inside the callback because the adapter is at hand only during the visit.
  void on_other_adapter(const std::string& n, core::attribute_adapter& adapter) override {
    name = n;
    // A cast to a reference throws std::bad_cast if the adapter has another type, so a wrong
    // adapter ends the test instead of being skipped.
    auto& names = dynamic_cast<core::typed_attribute_adapter<graph::name_set>&>(adapter);
    EXPECT_EQ(names.get(), (graph::name_set{"X"}));
    names.set_from_any(core::make_any_value(graph::name_set{"Y", "Z"}));
    // An empty value and a value of another type are refused with different errors. Both must
    // leave the set as it was, since the test later finds Y and Z.
    EXPECT_THROW(names.set_from_any(core::any_value()), core::check_failure_error);
    EXPECT_THROW(names.set_from_any(core::make_any_value(std::string("Q"))), core::general_error);
    names.set(names.get());  // setting the referenced set itself changes nothing
  }
  std::string qualified_name() override { return {}; }
  void begin_scope(const std::string&) override {}
  std::string end_scope() override { return {}; }
};

TEST(NodeNameSet, VisitorSeesAndReplacesTheSet) {
  graph::node_name_set_attribute attribute(graph::name_set{"X"});
  recording_visitor visitor;
  EXPECT_TRUE(attribute.visit_attributes(visitor));
  // The name would still be empty if the callback had never run, so this also shows that its
  // checks took place.
  EXPECT_EQ(visitor.name.size(), 5u);
  EXPECT_EQ(attribute.names, (graph::name_set{"Y", "Z"}));
  EXPECT_NE(name_set_adapter::type_info(), node_name_set_attribute::type_info());
}

TEST(NodeNamePredicates, RecordedNamesAndSetMoves) {
  auto n = named(make_input(), "N");
  set_names(*n, {"S1", "S2"});
  EXPECT_EQ(sorted(node_recorded_names(*n)), (std::vector<std::string>{"N", "S1", "S2"}));
  graph::node_name_set out;
  // A predicate that says no adds nothing; one that says yes adds the node's own name along with
  // its recorded ones.
  collect_names_if([](const auto&) { return false; }, out, n);
  EXPECT_TRUE(out.empty());
  collect_names_if([](const auto&) { return true; }, out, n);
  EXPECT_EQ(sorted(out), (std::vector<std::string>{"N", "S1", "S2"}));
  // An empty predicate is called all the same, and std::function reports that by throwing.
  EXPECT_THROW(collect_names_if(graph::node_predicate(), out, n), std::bad_function_call);
  out.insert("other");
  // The three names of the node go and the unrelated one stays.
  remove_recorded_names(out, *n);
  EXPECT_EQ(sorted(out), (std::vector<std::string>{"other"}));
  // The old entry must vanish, which shows that copying replaces the target and does not merge
  // into it.
  graph::node_name_set copy = {"stale"};
  graph::copy_name_set(out, copy);
  EXPECT_EQ(copy, out);
}

// in -> p -> q -> result, and p -> result2.
TEST(NodeNamePredicates, ConsumerTests) {
  auto in = named(make_input(), "in");
  auto p = named(make_pass({in->output_port(0)}), "p");
  auto q = named(make_pass({p->output_port(0)}), "q");
  auto r1 = named(graph::make_result_node_for_node(q), "r1");
  auto r2 = named(graph::make_result_node_for_node(p), "r2");
  EXPECT_EQ(input_source_node(graph::input_port(q.get(), 0)).get(), p.get());

  // A node without consumers gives false, although "all outside" would hold trivially for an empty
  // list.
  EXPECT_FALSE(consumers_all_outside({}, *r1));  // no consumers
  EXPECT_FALSE(some_consumer_outside_not_of_class({}, *r1));
  // The name in the set belongs to p's source and not to a consumer, so it has no effect. In the
  // next two lines a single consumer inside the set is enough for false.
  EXPECT_TRUE(consumers_all_outside({"in"}, *p));
  EXPECT_FALSE(consumers_all_outside({"q"}, *p));
  EXPECT_FALSE(consumers_all_outside({"r2"}, *p));
  // p's consumers: q (an operation) and r2 (a result, never counted).
  EXPECT_TRUE(some_consumer_outside_not_of_class({}, *p));
  // With q inside the set only the result r2 is left outside, and it does not count. The consumer
  // of q in the next line is a result as well.
  EXPECT_FALSE(some_consumer_outside_not_of_class({"q"}, *p));
  EXPECT_FALSE(some_consumer_outside_not_of_class({}, *q));
}

// A node reading a constant, a graph input and an operation; the filter decides which count.
TEST(NodeNamePredicates, SomeInputOutside) {
  auto constant =
      named(std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3}), "c");
  auto in = named(make_input(), "in");
  auto op = named(make_pass({in->output_port(0)}), "op");
  auto n = named(make_pass({constant->output_port(0), in->output_port(0), op->output_port(0)}), "n");
  struct row {
    node_name_set names;
    bool only_constants, skip_constants_and_inputs, expected;
  };
  // With {"c", "in"} and the skip flag, c and in are passed over and op is outside, so the answer
  // is true. In the last row c is outside and would count as a constant, but the skip flag wins
  // and the answer is false.
  const row rows[] = {
      {{"c", "in", "op"}, false, false, false},
      {{"c", "in"}, false, false, true},
      {{"in", "op"}, false, false, true},
      {{}, true, false, true},
      {{"c"}, true, false, false},
      {{"c", "in"}, false, true, true},
      {{"op"}, false, true, false},
      {{"op"}, true, true, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(some_input_outside(r.names, *n, r.only_constants, r.skip_constants_and_inputs), r.expected)
        << r.names.size() << r.only_constants << r.skip_constants_and_inputs;
  }
  EXPECT_FALSE(some_input_outside({}, *in, false, false));  // no inputs
}

// The predicate counts the listed nodes per variable and asks for exactly two each. Here s1 and s2
// share the variable "va", so together they complete it, while s1 alone leaves its count at 1.
TEST(NodeNamePredicates, PairKeysComplete) {
  auto in = make_input();
  auto var_a =
      std::make_shared<graph::state_variable>(graph::state_variable{{}, core::element_type_f32, "va"});
  auto s1 =
      named(std::make_shared<testing::state_sink>(graph::output_port_list{in->output_port(0)}, var_a), "s1");
  auto s2 =
      named(std::make_shared<testing::state_sink>(graph::output_port_list{in->output_port(0)}, var_a), "s2");
  auto plain = named(make_pass({in->output_port(0)}), "plain");
  struct row {
    std::vector<std::shared_ptr<graph::node_base>> nodes;
    node_name_set names;
    bool expected;
  };
  const row rows[] = {
      {{s1, s2}, {"s1", "s2"}, true},
      {{s1}, {"s1"}, false},
      {{s1, s2}, {"s1"}, false},   // s2 is not in the set, so it is not counted
      {{plain}, {"plain"}, true},  // no node of the interface
      {{}, {}, true},
  };
  for (const row& r : rows) {
    // The map is new for every row because the predicate adds to the counts it is given.
    std::map<std::string, std::int32_t> counts;
    EXPECT_EQ(pair_keys_complete(r.nodes, counts, r.names), r.expected);
  }
  // The count starts at 1, as if one node had been seen before; s1 raises it to 2 and completes
  // the pair.
  std::map<std::string, std::int32_t> counts = {{"va", 1}};
  EXPECT_TRUE(graph::pair_keys_complete({s1}, counts, {"s1"}));
  EXPECT_EQ(counts.at("va"), 2);
  // No counts at all pass as complete, while a count of 3 fails, so the test is for exactly two
  // and not for at least two.
  EXPECT_TRUE(graph::all_counts_two({}));
  EXPECT_FALSE(graph::all_counts_two({{"a", 2}, {"b", 3}}));
}

}  // namespace
}  // namespace inferium::host
