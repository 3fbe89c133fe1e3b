/*
 * Checks that one layer can take over another and that path and connection queries agree with the
 * resulting graph. The merge and reachability tests start from a small model whose layer graph is
 * built before any layer is looked up. layer_record_absorb then changes the absorbing record, the
 * vertex graph and the context's node-to-layer map together. The reachability tests cover the
 * question that decides whether a merge would close a cycle.
 */
#include "inferium/plugin/layer_graph/layer_merge.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;
using layer_testing::names_of;
using strings = std::vector<std::string>;

// x -> a -> b -> c -> out, b also read by d -> out2.
struct merge_fixture : ::testing::Test {
  // The four additions give four layers and three edges, a to b, b to c and b to d; the input and
  // the results get no layer.
  model_builder m;
  std::shared_ptr<grouping_context> context;
  void SetUp() override {
    auto x = m.input("x");
    auto a = m.add(x, x, "a");
    auto b = m.add(a, a, "b");
    auto c = m.add(b, b, "c");
    auto d = m.add(b, x, "d");
    m.result(c, "out");
    m.result(d, "out2");
    context = layer_testing::context_for(m.build());
    build_layer_graph(*context);
  }
  // The lookup uses the context's node map, so after a merge the name of an absorbed node yields
  // the absorbing layer.
  layer_ptr layer(const std::string& name) { return context->layer_of_node(m[name]); }
};

TEST_F(merge_fixture, AbsorbingTheOnlyConsumerJoinsMembersAndEdges) {
  layer_ptr a = layer("a");
  layer_ptr b = layer("b");
  b->set_name("b-name");
  b->add_label("lb");
  a->add_label("la");
  a->set_name("a-name");
  layer_record_absorb(*a, b);
  EXPECT_EQ(names_of(a->members()), (strings{"a", "b"}));
  EXPECT_EQ(layer("b"), a);
  EXPECT_EQ(context->node_count(), 3u);
  EXPECT_FALSE(graph_contains_node(*context->graph(), b->graph_node()));
  // A now feeds c and d, with no self-edge.
  std::set<graph_node*> consumers;
  for (const auto& v : a->consumers()) consumers.insert(v.lock().get());
  EXPECT_EQ(consumers, (std::set<graph_node*>{layer("c")->graph_node().lock().get(),
                                              layer("d")->graph_node().lock().get()}));
  EXPECT_TRUE(a->producers().empty());
  // a reads only the graph input (no layer node) and is no entry any more; b feeds c and d.
  EXPECT_TRUE(a->entry_nodes().empty());
  EXPECT_EQ(names_of(a->exit_nodes()), strings{"b"});
  EXPECT_EQ(std::vector<std::string>(a->labels().begin(), a->labels().end()), (strings{"la", "lb"}));
  // The absorbed layer's name wins, although a's own name was set later.
  EXPECT_EQ(a->name(), "b-name");
  EXPECT_TRUE(b->is_absorbed());
}

TEST_F(merge_fixture, EntryNeedsALayerProducerAndExitAnOutsideConsumer) {
  layer_ptr c = layer("c");
  layer_ptr b = layer("b");
  // c takes b over: b's producer a is a layer node outside, so b stays an entry; b is still read
  // by d, so it stays an exit; c feeds a result and stays an exit.
  layer_record_absorb(*c, b);
  EXPECT_EQ(names_of(c->entry_nodes()), strings{"b"});
  EXPECT_EQ(names_of(c->exit_nodes()), (strings{"b", "c"}));
  layer_ptr d = layer("d");
  layer_record_absorb(*c, d);
  // With d inside, b has no reader outside the layer and drops out of the exits; d joins them
  // because it feeds a result.
  EXPECT_EQ(names_of(c->exit_nodes()), (strings{"c", "d"}));
  EXPECT_EQ(names_of(c->entry_nodes()), strings{"b"});
  layer_ptr a = layer("a");
  layer_record_absorb(*c, a);
  EXPECT_TRUE(c->entry_nodes().empty());
  EXPECT_EQ(context->node_count(), 1u);
}

TEST_F(merge_fixture, NoSecondEdgeToACommonTarget) {
  // b and d share the target... d reads b; after c absorbs d, c has one edge from b.
  layer_ptr c = layer("c");
  layer_ptr d = layer("d");
  layer_record_absorb(*c, d);
  EXPECT_EQ(c->producers().size(), 1u);
  // Of the three edges, b to c and b to d would both end at the merged layer; one is kept, which
  // leaves two.
  EXPECT_EQ(context->graph()->edge_entries().size(), 2u);
}

TEST_F(merge_fixture, GroupListsAndKeysAppendAfterTheAbsorbingLayer) {
  layer_ptr a = layer("a");
  layer_ptr b = layer("b");
  auto g1 = std::make_shared<layer_group>();
  auto g2 = std::make_shared<layer_group>();
  a->set_group(g1);
  b->set_group(g2);
  // b's record lists a group for node a, which is not its member, so both layers hold a list for a
  // and the two must be joined.
  b->node_groups()[m["a"]].push_back(g2);
  a->append_key({1});
  b->append_key({2, 3});
  b->mark_listed();
  layer_record_absorb(*a, b);
  EXPECT_EQ(a->groups_of_member(m["a"]), (layer_group_list{g1, g2}));
  EXPECT_EQ(a->groups_of_member(m["b"]), (layer_group_list{g2}));
  EXPECT_EQ(a->key().values(), (std::vector<std::int32_t>{1, 2, 3}));
  // The group lists are joined, but the current group stays that of the absorbing layer; the
  // listed mark passes over from b.
  EXPECT_EQ(a->group(), g1);
  EXPECT_TRUE(a->is_listed());
  EXPECT_TRUE(a->name().empty());
}

TEST_F(merge_fixture, LargerAbsorbedSideKeepsTheSameResult) {
  // c absorbs b, then a absorbs the two-member layer: order of keys and groups must not depend on
  // which side is larger.
  layer_ptr a = layer("a");
  layer_ptr b = layer("b");
  layer_ptr c = layer("c");
  auto g = std::make_shared<layer_group>();
  auto h = std::make_shared<layer_group>();
  a->append_key({9});
  a->node_groups()[m["b"]].push_back(h);
  b->append_key({1});
  c->append_key({2, 3});
  b->set_group(g);
  c->set_group(g);
  // c's key becomes 2, 3, 1, and the second merge puts a's 9 in front. By then the absorbed c has
  // two members against one in a, the case where moving the smaller side into the larger could
  // reverse the order.
  layer_record_absorb(*c, b);
  layer_record_absorb(*a, c);
  EXPECT_EQ(a->key().values(), (std::vector<std::int32_t>{9, 2, 3, 1}));
  EXPECT_EQ(a->groups_of_member(m["b"]), (layer_group_list{h, g}));
  EXPECT_EQ(names_of(a->members()), (strings{"a", "b", "c"}));
  EXPECT_EQ(layer("b"), a);
  EXPECT_EQ(layer("c"), a);
  EXPECT_TRUE(c->members().empty());
}

TEST_F(merge_fixture, InvalidMergesAreRefusedBeforeAnyChange) {
  layer_ptr a = layer("a");
  layer_ptr b = layer("b");
  EXPECT_THROW(layer_record_absorb(*a, a), core::general_error);
  EXPECT_THROW(layer_record_absorb(*a, nullptr), core::general_error);
  layer_record_absorb(*a, b);
  EXPECT_THROW(layer_record_absorb(*a, b), core::general_error);
  EXPECT_THROW(layer_record_absorb(*b, layer("c")), core::general_error);
  EXPECT_EQ(context->node_count(), 3u);
  EXPECT_EQ(names_of(a->members()), (strings{"a", "b"}));
  // A layer whose member was never recorded in the node-to-layer map.
  layer_ptr stray =
      make_layer_record(m["x"], 9, graph_add_node(*context->graph()), context->graph(), context);
  // The record is attached to its vertex like a regular layer, so the missing map entry is what
  // stops the merge.
  attribute_insert(graph_entry_of_node(*context->graph(), stray->graph_node()), stray);
  EXPECT_THROW(layer_record_absorb(*a, stray), std::out_of_range);
  // An absorbing layer that no shared pointer owns.
  layer_record unowned(m["c"], 10, graph_add_node(*context->graph()), context->graph(), context);
  EXPECT_THROW(layer_record_absorb(unowned, layer("d")), std::bad_weak_ptr);
  EXPECT_EQ(layer("d")->member_count(), 1u);
}

TEST_F(merge_fixture, PairMergeUsesTheGivenAbsorbingLayer) {
  layer_ptr c = layer("c");
  layer_ptr d = layer("d");
  // Layer a is passed as the first argument but does not end up in the result: the first layer of
  // the pair, c, takes over the second, d.
  merge_layer_pair(*layer("a"), std::make_pair(c, d));
  EXPECT_EQ(names_of(c->members()), (strings{"c", "d"}));
  EXPECT_EQ(layer("d"), c);
}

// Layers p -> x -> q with p -> q.
TEST(LayerReachability, DirectEdgeAloneIsNoIndirectPath) {
  model_builder m;
  auto in = m.input("in");
  auto p = m.add(in, in, "p");
  auto x = m.add(p, p, "x");
  auto q = m.add(x, p, "q");
  auto r = m.add(p, p, "r");
  auto s = m.add(r, p, "s");
  m.result(q, "out");
  m.result(s, "out2");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  auto L = [&](const std::string& n) { return context->layer_of_node(m[n]); };
  EXPECT_TRUE(layer_reaches_indirectly(*L("p"), L("q")));
  EXPECT_FALSE(layer_reaches_indirectly(*L("p"), L("x")));
  EXPECT_FALSE(layer_reaches_indirectly(*L("q"), L("p")));
  EXPECT_FALSE(layer_reaches_indirectly(*L("x"), L("s")));
  EXPECT_FALSE(layer_reaches_indirectly(*L("s"), L("p")));
}

TEST(LayerReachability, MatchesBruteForceOnRandomModels) {
  std::mt19937 random(5);
  for (int round = 0; round < 15; ++round) {
    model_builder m;
    std::vector<graph::node_ptr> nodes{m.input("in")};
    const int count = 4 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i) {
      // Operands come from the nodes built so far, so the model is acyclic by construction.
      auto a = nodes[random() % nodes.size()];
      auto b = nodes[random() % nodes.size()];
      nodes.push_back(m.add(a, b, "n" + std::to_string(i)));
    }
    // Index 0 is the input. Each addition gets a result, so one that nothing else reads still
    // belongs to the model.
    for (std::size_t i = 1; i < nodes.size(); ++i) m.result(nodes[i], "out" + std::to_string(i));
    auto context = layer_testing::context_for(m.build());
    build_layer_graph(*context);
    // Merge a few random edges to exercise the rank repair, then compare every pair.
    for (int k = 0; k < 3; ++k) {
      auto layers = layer_testing::layers_in_order(*context);
      layer_ptr a = layers[random() % layers.size()];
      const auto consumers = a->consumers();
      if (consumers.empty()) continue;
      layer_ptr b = layer_of_vertex(*context->graph(), consumers[0]);
      // Merging a with b while a longer path joins them would put the layers in between both after
      // and before the merged one, so such an edge is skipped.
      if (!layer_reaches_indirectly(*a, b)) layer_record_absorb(*a, b);
    }
    auto layers = layer_testing::layers_in_order(*context);
    for (const layer_ptr& a : layers) {
      for (const layer_ptr& b : layers) {
        if (a == b) continue;
        // Brute force: a path from a to b of two or more edges.
        std::set<layer_record*> seen;
        std::vector<layer_ptr> work;
        // The walk starts at a's direct consumers and tests what they lead to, so reaching b by
        // the single edge from a does not count.
        for (const auto& t : a->consumers()) work.push_back(layer_of_vertex(*context->graph(), t));
        bool found = false;
        while (!work.empty() && !found) {
          layer_ptr n = work.back();
          work.pop_back();
          for (const auto& t : n->consumers()) {
            layer_ptr next = layer_of_vertex(*context->graph(), t);
            if (next == b) found = true;
            if (seen.insert(next.get()).second) work.push_back(next);
          }
        }
        EXPECT_EQ(layer_reaches_indirectly(*a, b), found) << "round " << round;
      }
    }
  }
}

TEST(LayerConnections, PortPairsAndIdentityFreeDescriptions) {
  model_builder m;
  auto in = m.input("in");
  auto p1 = m.add(in, in, "p1");
  auto c1 = m.add(in, p1, "c1");
  auto p2 = m.add(in, in, "p2");
  auto c2 = m.add(in, p2, "c2");
  auto other = m.add(in, in, "other");
  m.result(c1, "o1");
  m.result(c2, "o2");
  m.result(other, "o3");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  auto L = [&](const std::string& n) { return context->layer_of_node(m[n]); };
  // The consumer layer comes first, the producer second. c1 reads p1 as its second operand, hence
  // input 1; its read of the graph input gives no pair.
  const layer_connection_set connections = layer_connections(*L("c1"), L("p1"));
  ASSERT_EQ(connections.size(), 1u);
  const layer_connection& c = *connections.begin();
  EXPECT_EQ(c.producer, p1);
  EXPECT_EQ(c.consumer, c1);
  EXPECT_EQ(c.output_index, 0u);
  EXPECT_EQ(c.input_index, 1u);
  EXPECT_TRUE(layer_connections(*L("c1"), L("other")).empty());
  // Descriptions need group lists.
  EXPECT_THROW(layer_connection_descriptions(*L("c1"), L("p1")), std::out_of_range);
  auto g = std::make_shared<layer_group>();
  for (const char* n : {"p1", "c1", "p2", "c2"}) L(n)->set_group(g);
  const auto first = layer_connection_descriptions(*L("c1"), L("p1"));
  const auto second = layer_connection_descriptions(*L("c2"), L("p2"));
  // p1 and p2 are different nodes with different names, yet both pairs have the same form: output
  // 0 of an addition, read at input 1, with the same groups.
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.begin()->producer_text, node_signature_text(p1));
  EXPECT_EQ(first.begin()->input_index, 1u);
  EXPECT_EQ(first.begin()->producer_groups, layer_group_list{g});
}

TEST(NodePairHash, CombinesBothAddressHashes) {
  model_builder m;
  auto x = m.input("x");
  auto y = m.add(x, x, "y");
  const std::uint64_t h1 = address_hash(x.get());
  const std::uint64_t h2 = address_hash(y.get());
  // Both halves get the same constant before the exclusive or, so (x, y) and (y, x) hash to the
  // same value and the key comparison has to tell them apart.
  EXPECT_EQ(node_pair_hash_value(node_pair_key(x, y)), (h1 + 0x9e3779b9ULL) ^ (h2 + 0x9e3779b9ULL));
  // FNV-1a over the eight address bytes, least significant first.
  const void* address = x.get();
  std::uint64_t expected = 0xcbf29ce484222325ULL;
  auto bits = reinterpret_cast<std::uintptr_t>(address);
  // The shifts go up to 56 bits, so the address must be 64 bits wide; the unsigned product wraps
  // modulo 2 to the 64th.
  for (int i = 0; i < 8; ++i) expected = (expected ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3ULL;
  EXPECT_EQ(h1, expected);
}

}  // namespace
}  // namespace inferium::transformations
