/*
 * Checks the pass graph's vertex order, its edits, its typed attributes and the ranks it keeps for
 * its vertices. Most tests build a fixture_graph and name vertices by creation position, which
 * positions() recovers from the weak references the graph functions return. The order is compared
 * with hand-worked lists and with a separate reference walk, and the ranks are checked against
 * every edge after each insertion.
 */
#include "inferium/plugin/layer_graph/pass_graph.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {
namespace {

struct fixture_graph {
  // The graph must be owned by a shared_ptr before a vertex is added; adding to a plain local
  // graph throws bad_weak_ptr.
  std::shared_ptr<pass_graph> graph = std::make_shared<pass_graph>();
  std::vector<graph_node_ref> nodes;
  explicit fixture_graph(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(graph_add_node(*graph));
  }
  void edge(std::size_t a, std::size_t b) { graph_add_edge(*graph, nodes[a], nodes[b]); }
  // Creation positions of a vertex list.
  std::vector<std::size_t> positions(const std::vector<graph_node_ref>& refs) const {
    // Meant for live vertices: an expired reference locks to null and would match every expired
    // entry of "nodes". A vertex of another graph is left out of the result.
    std::vector<std::size_t> out;
    for (const auto& r : refs) {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].lock() == r.lock()) out.push_back(i);
      }
    }
    return out;
  }
};

TEST(PassGraphOrder, EmptyGraphGivesNothing) {
  auto graph = std::make_shared<pass_graph>();
  EXPECT_TRUE(graph_nodes_in_order(*graph).empty());
}

TEST(PassGraphOrder, HandWorkedCases) {
  struct order_case {
    std::size_t count;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<std::size_t> expected;
  };
  // In the last case the walk from 0 finishes 3, 2, 0 and the walk from 1 then finishes 1.
  // Reversed, this gives 1, 0, 2, 3.
  const std::vector<order_case> cases = {
      {2, {}, {1, 0}},                              // unconnected x, y give y, x
      {3, {{0, 1}, {1, 2}}, {0, 1, 2}},             // chain created in order
      {3, {{2, 1}, {1, 0}}, {2, 1, 0}},             // chain created backwards
      {4, {{0, 2}, {1, 2}, {2, 3}}, {1, 0, 2, 3}},  // a, b -> c -> d
  };
  for (const order_case& c : cases) {
    fixture_graph g(c.count);
    for (const auto& e : c.edges) g.edge(e.first, e.second);
    EXPECT_EQ(g.positions(graph_nodes_in_order(*g.graph)), c.expected);
  }
}

// Reverse depth-first post-order with sorted targets, later-created roots first, written
// independently of the graph code.
std::vector<std::size_t> reference_order(std::size_t count, const std::vector<std::set<std::size_t>>& out) {
  std::vector<bool> visited(count, false);
  std::vector<std::size_t> post;
  // A std::function, so that the lambda can call itself. Recursion is fine here because the random
  // graphs have at most 13 vertices.
  std::function<void(std::size_t)> visit = [&](std::size_t n) {
    visited[n] = true;
    for (std::size_t t : out[n]) {
      if (!visited[t]) visit(t);
    }
    post.push_back(n);
  };
  // Roots are tried in ascending order; the final reversal is what puts later ones first.
  for (std::size_t n = 0; n < count; ++n) {
    if (!visited[n]) visit(n);
  }
  return std::vector<std::size_t>(post.rbegin(), post.rend());
}

TEST(PassGraphOrder, MatchesReferenceOnRandomGraphs) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t count = 2 + random() % 12;
    fixture_graph g(count);
    std::vector<std::set<std::size_t>> out(count);
    for (std::size_t k = 0; k < count * 2; ++k) {
      const std::size_t a = random() % count;
      const std::size_t b = random() % count;
      // Only self-loops and repeated edges are skipped, so these graphs may contain cycles and the
      // two orders must agree on them too.
      if (a == b || out[a].count(b) != 0) continue;
      out[a].insert(b);
      g.edge(a, b);
    }
    EXPECT_EQ(g.positions(graph_nodes_in_order(*g.graph)), reference_order(count, out)) << "round " << round;
  }
}

TEST(PassGraphOrder, LongChainNeedsNoDeepRecursion) {
  // A walk that called itself for each vertex would nest 300000 calls here and could exhaust the
  // stack.
  constexpr std::size_t length = 300000;
  fixture_graph g(length);
  // The walk descends from the first vertex through the whole chain.
  for (std::size_t i = 0; i + 1 < length; ++i) g.edge(i, i + 1);
  const std::vector<graph_node_ref> order = graph_nodes_in_order(*g.graph);
  ASSERT_EQ(order.size(), length);
  // Samples ten positions, 0 to 270000 in steps of 30000; the last vertex is checked separately.
  for (std::size_t i = 0; i < length; i += length / 10) EXPECT_EQ(order[i].lock(), g.nodes[i].lock());
  EXPECT_EQ(order.back().lock(), g.nodes.back().lock());
}

TEST(PassGraphEdit, RemovalDropsEdgesAndKeepsSequencesUnique) {
  fixture_graph g(3);
  g.edge(0, 1);
  g.edge(1, 2);
  graph_remove_node(*g.graph, g.nodes[1]);
  EXPECT_FALSE(graph_contains_node(*g.graph, g.nodes[1]));
  // The graph held the only owning reference, so removal destroys the vertex.
  EXPECT_TRUE(g.nodes[1].expired());
  EXPECT_TRUE(node_targets_in_order(*g.nodes[0].lock()).empty());
  EXPECT_TRUE(node_sources_in_order(*g.nodes[2].lock()).empty());
  EXPECT_EQ(g.graph->edge_entries().size(), 0u);
  // The new vertex gets sequence 3 although only two vertices are left. Number 1 is not handed out
  // again, which keeps creation order meaningful after removals.
  graph_node_ref later = graph_add_node(*g.graph);
  EXPECT_EQ(graph_node_sequence(*g.graph, g.nodes[0]), 0u);
  EXPECT_EQ(graph_node_sequence(*g.graph, g.nodes[2]), 2u);
  EXPECT_EQ(graph_node_sequence(*g.graph, later), 3u);
  EXPECT_EQ(graph_node_count(*g.graph), 3u);
  EXPECT_EQ(graph_all_nodes(*g.graph).size(), 3u);
}

TEST(PassGraphEdit, HasEdgeIsDirected) {
  fixture_graph g(2);
  g.edge(1, 0);
  EXPECT_TRUE(graph_has_edge(*g.graph, g.nodes[1], g.nodes[0]));
  EXPECT_FALSE(graph_has_edge(*g.graph, g.nodes[0], g.nodes[1]));
}

TEST(PassGraphEdit, SourcesComeInCreationOrder) {
  fixture_graph g(4);
  // The edges are added in the order 2, 0, 1, so a list in insertion order would fail the check.
  g.edge(2, 3);
  g.edge(0, 3);
  g.edge(1, 3);
  EXPECT_EQ(g.positions(node_sources_in_order(*g.nodes[3].lock())), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(sequence_less_by_graph(*g.graph, g.nodes[0], g.nodes[2]));
  EXPECT_FALSE(sequence_less_by_node(*g.nodes[3].lock(), g.nodes[2], g.nodes[0]));
}

TEST(PassGraphEdit, AddingToAnUnownedGraphIsABadWeakPointer) {
  pass_graph graph;
  EXPECT_THROW(graph_add_node(graph), std::bad_weak_ptr);
  // The failed call must leave no half-added vertex behind.
  EXPECT_EQ(graph_node_count(graph), 0u);
}

TEST(PassGraphEdit, EdgesToMissingOrForeignVerticesAreRefused) {
  fixture_graph g(2);
  fixture_graph other(1);
  EXPECT_THROW(graph_add_edge(*g.graph, g.nodes[0], other.nodes[0]), core::general_error);
  // A copy of the weak reference, which expires with the removal. Both a foreign and a vanished
  // target must raise an error without leaving an edge entry.
  graph_node_ref gone = g.nodes[1];
  graph_remove_node(*g.graph, gone);
  EXPECT_THROW(graph_add_edge(*g.graph, g.nodes[0], gone), core::general_error);
  EXPECT_TRUE(g.graph->edge_entries().empty());
}

TEST(PassGraphEdit, RemovingAnotherGraphsVertexChangesNeither) {
  fixture_graph g(2);
  fixture_graph other(2);
  other.edge(0, 1);
  // Removing a foreign vertex is silently ignored, whereas adding an edge to one throws.
  graph_remove_node(*g.graph, other.nodes[0]);
  EXPECT_TRUE(graph_has_edge(*other.graph, other.nodes[0], other.nodes[1]));
  EXPECT_EQ(graph_node_count(*other.graph), 2u);
  EXPECT_EQ(graph_node_count(*g.graph), 2u);
}

TEST(PassGraphAttributes, TypedValuesOnePerType) {
  attribute_map map;
  attribute_insert(map, 5);
  ASSERT_NE(attribute_get<int>(map), nullptr);
  EXPECT_EQ(*attribute_get<int>(map), 5);
  *attribute_get<int>(map) = 6;
  EXPECT_EQ(*attribute_get_const<int>(map), 6);
  // A value of another type stored under the key reads as null.
  *map.find(std::type_index(typeid(int))) = std::any(2.5);
  // A value of the wrong type gives null, but a missing key ends the process, as the death test
  // below expects.
  EXPECT_EQ(attribute_get<int>(map), nullptr);
}

using PassGraphDeathTest = ::testing::Test;

TEST_F(PassGraphDeathTest, InternalInconsistenciesEndTheProcess) {
  // In this style the death test child runs the test program anew up to the fatal statement
  // instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fixture_graph g(1);
  graph_node_ref gone = g.nodes[0];
  // Keeps the vertex alive after its removal, so the lookups meet a valid vertex that is not in
  // the graph, not an expired reference.
  std::shared_ptr<graph_node> keep = gone.lock();
  graph_remove_node(*g.graph, gone);
  EXPECT_DEATH(graph_entry_of_node(*g.graph, gone), "not in the pass graph");
  EXPECT_DEATH(graph_entry_of_node_const(*g.graph, gone), "not in the pass graph");
  attribute_map map;
  EXPECT_DEATH(attribute_get<int>(map), "no attribute of the requested type");
  attribute_insert(map, 1);
  EXPECT_DEATH(attribute_insert(map, 2), "already stored");
}

TEST(PassGraphRanks, StayTopologicalUnderRandomInsertions) {
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    const std::size_t count = 3 + random() % 20;
    fixture_graph g(count);
    std::vector<std::set<std::size_t>> out(count);
    // Brute-force reachability decides which edges keep the graph acyclic.
    auto reaches = [&](std::size_t from, std::size_t to) {
      std::vector<bool> seen(count, false);
      std::vector<std::size_t> work{from};
      while (!work.empty()) {
        std::size_t n = work.back();
        work.pop_back();
        if (n == to) return true;
        for (std::size_t t : out[n]) {
          if (!seen[t]) {
            seen[t] = true;
            work.push_back(t);
          }
        }
      }
      return false;
    };
    for (std::size_t k = 0; k < count * 3; ++k) {
      const std::size_t a = random() % count;
      const std::size_t b = random() % count;
      // An edge from a to b closes a cycle exactly when b already reaches a. The check has to come
      // before "out" records the new edge.
      if (a == b || out[a].count(b) != 0 || reaches(b, a)) continue;
      out[a].insert(b);
      g.edge(a, b);
      ASSERT_TRUE(g.graph->ranks_topological());
      // Goes over all edges so far and not just the new one, since an insertion may shift the
      // ranks of vertices joined earlier.
      for (std::size_t u = 0; u < count; ++u) {
        for (std::size_t v : out[u]) {
          ASSERT_LT(graph_node_rank(*g.nodes[u].lock()), graph_node_rank(*g.nodes[v].lock()));
        }
      }
    }
  }
}

TEST(PassGraphRanks, ACycleTurnsRanksOff) {
  fixture_graph g(3);
  g.edge(0, 1);
  g.edge(1, 2);
  EXPECT_TRUE(g.graph->ranks_topological());
  // Closes the ring 0, 1, 2, 0, for which no ranks can rise along every edge.
  g.edge(2, 0);
  EXPECT_FALSE(g.graph->ranks_topological());
  // The walk still terminates and lists every vertex once.
  EXPECT_EQ(graph_nodes_in_order(*g.graph).size(), 3u);
}

}  // namespace
}  // namespace inferium::transformations
