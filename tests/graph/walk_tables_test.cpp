// The ordering walk against a model of its rule written over index lists (exact order, and the
// node a cycle error names), the flat mark table behind it, the source cache it reads, and reader
// lists under many edits.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inferium/graph/input_entry_ops.hpp"
#include "inferium/graph/model_order.hpp"
#include "inferium/graph/pointer_mark_table.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

// The rule over indices: a stack of nodes; the node on top that is not done has its visit counted
// (a third visit is a cycle through it), then pushes, in reverse input order, every source not
// done, then every control dependency not done, in list order; with nothing pushed it is done.
// Gives the order, or the index of the node the cycle is reported through (as -1 - index).
std::vector<long> reference_order(const std::vector<std::vector<std::size_t>>& inputs,
                                  const std::vector<std::vector<std::size_t>>& dependencies,
                                  const std::vector<std::size_t>& roots) {
  std::vector<int> visits(inputs.size(), 0);
  std::vector<bool> done(inputs.size(), false);
  std::vector<std::size_t> stack(roots.begin(), roots.end());
  std::vector<long> order;
  while (!stack.empty()) {
    const std::size_t n = stack.back();
    if (done[n]) {
      stack.pop_back();
      continue;
    }
    if (++visits[n] > 2) return {-1 - static_cast<long>(n)};
    const std::size_t before = stack.size();
    for (auto it = inputs[n].rbegin(); it != inputs[n].rend(); ++it) {
      if (!done[*it]) stack.push_back(*it);
    }
    for (std::size_t d : dependencies[n]) {
      if (!done[d]) stack.push_back(d);
    }
    if (stack.size() == before) {
      order.push_back(static_cast<long>(n));
      done[n] = true;
      stack.pop_back();
    }
  }
  return order;
}

struct random_graph {
  node_list nodes;
  std::vector<std::vector<std::size_t>> inputs;
  std::vector<std::vector<std::size_t>> dependencies;
};

// Nodes reading earlier nodes; with `back_edges`, a few inputs are re-pointed to later nodes so
// that cycles appear.
random_graph make_random_graph(std::mt19937& random, int size, bool back_edges) {
  random_graph g;
  g.nodes.push_back(make_input());
  g.inputs.emplace_back();
  g.dependencies.emplace_back();
  for (int i = 1; i < size; ++i) {
    output_port_list ports;
    std::vector<std::size_t> sources;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < count; ++k) {
      const std::size_t s = random() % g.nodes.size();
      ports.push_back(g.nodes[s]->output_port(0));
      sources.push_back(s);
    }
    g.nodes.push_back(make_pass(ports));
    g.nodes.back()->set_given_name("walk_node_" + std::to_string(i));
    g.inputs.push_back(sources);
    g.dependencies.emplace_back();
    if (random() % 5 == 0) {
      const std::size_t d = random() % (g.nodes.size() - 1);
      g.nodes.back()->add_control_dependency(g.nodes[d]);
      g.dependencies.back().push_back(d);
    }
  }
  if (back_edges) {
    for (int e = 0; e < 2; ++e) {
      const std::size_t n = 1 + random() % (g.nodes.size() - 1);
      const std::size_t s = random() % g.nodes.size();
      const std::size_t k = random() % g.inputs[n].size();
      g.nodes[n]->set_input_source(k, g.nodes[s]->output_port(0));
      g.inputs[n][k] = s;
    }
  }
  return g;
}

// Re-points every input to the first node, so that the cycles built above can be released.
void break_cycles(random_graph& g) {
  for (std::size_t n = 1; n < g.nodes.size(); ++n) {
    for (std::size_t k = 0; k < g.inputs[n].size(); ++k) {
      g.nodes[n]->set_input_source(k, g.nodes[0]->output_port(0));
    }
  }
}

TEST(OrderingWalk, MatchesTheRuleExactlyOnRandomGraphsWithAndWithoutCycles) {
  std::mt19937 random(2024);
  int cycles = 0;
  for (int round = 0; round < 200; ++round) {
    random_graph g = make_random_graph(random, 4 + static_cast<int>(random() % 40), round % 2 == 1);
    const std::vector<std::size_t> roots = {g.nodes.size() - 1, random() % g.nodes.size()};
    const std::vector<long> expected = reference_order(g.inputs, g.dependencies, roots);
    try {
      const node_list order = topological_order_nodes({g.nodes[roots[0]], g.nodes[roots[1]]});
      ASSERT_FALSE(!expected.empty() && expected[0] < 0) << "round " << round << ": no cycle error";
      ASSERT_EQ(order.size(), expected.size()) << "round " << round;
      for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], g.nodes[static_cast<std::size_t>(expected[i])])
            << "round " << round << " at " << i;
      }
    } catch (const core::general_error& e) {
      ASSERT_TRUE(!expected.empty() && expected[0] < 0) << "round " << round << ": " << e.what();
      const std::size_t named = static_cast<std::size_t>(-1 - expected[0]);
      EXPECT_NE(std::string(e.what()).find("'" + g.nodes[named]->given_name() + "'"), std::string::npos)
          << "round " << round << ": " << e.what();
      ++cycles;
    }
    break_cycles(g);
  }
  EXPECT_GT(cycles, 10);
}

// The size hint only sizes storage: too small, exact and far too large hints give the same order
// and the same cycle errors, also when the thread's storage comes from a walk that failed.
TEST(OrderingWalk, SizeHintsGiveTheSameOrderAndCycleErrors) {
  std::mt19937 random(77);
  for (int round = 0; round < 60; ++round) {
    random_graph g = make_random_graph(random, 4 + static_cast<int>(random() % 40), round % 3 == 2);
    const std::vector<std::size_t> roots = {g.nodes.size() - 1, random() % g.nodes.size()};
    const std::vector<long> expected = reference_order(g.inputs, g.dependencies, roots);
    const bool cycle = !expected.empty() && expected[0] < 0;
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, g.nodes.size(), 50 * g.nodes.size()}) {
      try {
        const node_list order = topological_order_nodes({g.nodes[roots[0]], g.nodes[roots[1]]}, hint);
        ASSERT_FALSE(cycle) << "round " << round << " hint " << hint << ": no cycle error";
        ASSERT_EQ(order.size(), expected.size()) << "round " << round << " hint " << hint;
        for (std::size_t i = 0; i < order.size(); ++i) {
          ASSERT_EQ(order[i], g.nodes[static_cast<std::size_t>(expected[i])])
              << "round " << round << " at " << i;
        }
      } catch (const core::general_error& e) {
        ASSERT_TRUE(cycle) << "round " << round << " hint " << hint << ": " << e.what();
        const std::size_t named = static_cast<std::size_t>(-1 - expected[0]);
        EXPECT_NE(std::string(e.what()).find("'" + g.nodes[named]->given_name() + "'"), std::string::npos);
      }
    }
    break_cycles(g);
  }
}

TEST(OrderingWalk, SelfLoopIsACycleThroughTheNode) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  a->set_given_name("self_reader");
  a->set_input_source(0, a->output_port(0));
  try {
    topological_order_nodes({a});
    ADD_FAILURE() << "no cycle error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("'self_reader'"), std::string::npos) << e.what();
  }
  a->set_input_source(0, p->output_port(0));
}

// Walks in several threads at once over one set of nodes (different roots, a graph with a cycle
// beside one without): each walk still follows the rule exactly, and walks after them too.
TEST(OrderingWalk, ConcurrentWalksOverSharedNodesEachFollowTheRule) {
  std::mt19937 random(99);
  random_graph shared = make_random_graph(random, 400, false);
  random_graph cyclic;
  std::vector<long> cyclic_expected;
  do {
    if (!cyclic.nodes.empty()) break_cycles(cyclic);
    cyclic = make_random_graph(random, 60, true);
    cyclic_expected = reference_order(cyclic.inputs, cyclic.dependencies, {cyclic.nodes.size() - 1});
  } while (cyclic_expected.empty() || cyclic_expected[0] >= 0);
  const std::string cycle_name =
      "'" + cyclic.nodes[static_cast<std::size_t>(-1 - cyclic_expected[0])]->given_name() + "'";

  constexpr int thread_count = 6;
  std::vector<std::vector<std::size_t>> roots(thread_count);
  std::vector<std::vector<long>> expected(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    roots[t] = {shared.nodes.size() - 1 - static_cast<std::size_t>(t) * 7, random() % shared.nodes.size()};
    expected[t] = reference_order(shared.inputs, shared.dependencies, roots[t]);
  }
  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 150; ++round) {
        if (t % 2 == 1 && round % 3 == 0) {
          try {
            topological_order_nodes({cyclic.nodes.back()});
            ++mismatches[t];
          } catch (const core::general_error& e) {
            if (std::string(e.what()).find(cycle_name) == std::string::npos) ++mismatches[t];
          }
          continue;
        }
        const node_list order =
            topological_order_nodes({shared.nodes[roots[t][0]], shared.nodes[roots[t][1]]});
        bool same = order.size() == expected[t].size();
        for (std::size_t i = 0; same && i < order.size(); ++i) {
          same = order[i] == shared.nodes[static_cast<std::size_t>(expected[t][i])];
        }
        if (!same) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  const node_list after = topological_order_nodes({shared.nodes[roots[0][0]], shared.nodes[roots[0][1]]});
  ASSERT_EQ(after.size(), expected[0].size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i], shared.nodes[static_cast<std::size_t>(expected[0][i])]) << "at " << i;
  }
  break_cycles(cyclic);
}

// The walk reads a node's sources from its source cache: after every kind of edit the cache holds
// exactly the entries' source nodes, in place (two inputs) and on the heap (more), and a view
// copied from an entry leaves the owner's cache alone.
TEST(OrderingWalk, SourceCacheFollowsEveryEdit) {
  std::mt19937 random(31);
  node_list pool;
  for (int i = 0; i < 6; ++i) pool.push_back(make_input());
  std::shared_ptr<testing::pass_op> node = make_pass({pool[0]->output_port(0)});
  const auto check = [&](const char* edit, const node_base& n) {
    const input_entry_list& entries = n.input_entries();
    const input_source_cache& cache = n.cached_input_sources();
    ASSERT_LE(cache.size(), entries.size()) << edit;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const node_base* cached = i < cache.size() ? cache.data()[i] : nullptr;
      ASSERT_EQ(cached, entries[i].source_node.get()) << edit << ", input " << i;
    }
  };
  for (int step = 0; step < 400; ++step) {
    const std::size_t count = node->input_count();
    const node_ptr& source = pool[random() % pool.size()];
    const char* edit = "";
    switch (random() % 7) {
      case 0:
        edit = "connect at or past the end";
        node->set_input_source(count + random() % 3, source->output_port(0));
        break;
      case 1:
        edit = "re-point";
        if (count > 0) node->set_input_source(random() % count, source->output_port(0));
        break;
      case 2:
        edit = "re-point through the port";
        if (count > 0) node->input_port(random() % count).set_source(source->output_port(0));
        break;
      case 3:
        edit = "disconnect";
        if (count > 0) input_entry_disconnect(node->input_entries()[random() % count]);
        break;
      case 4: {
        edit = "replace the list";
        output_port_list ports;
        for (std::size_t k = random() % 5; k > 0; --k)
          ports.push_back(pool[random() % pool.size()]->output_port(0));
        node->set_input_sources(ports);
        break;
      }
      case 5: {
        edit = "unlink a view";
        if (count > 0 && node->input_entries()[0].connected()) {
          input_entry view(node->input_entries()[0]);
          view.source_output = nullptr;  // (a view is not a reader)
          view.unlink();
        }
        break;
      }
      default: {
        edit = "copy";
        auto copy = std::make_shared<testing::pass_op>(*node);
        check("copy", *copy);
        break;
      }
    }
    check(edit, *node);
    if (node->input_count() > 12) node->set_input_sources({pool[0]->output_port(0)});
  }
}

// A walk that fails on a cycle leaves marks of its own behind; later walks, on this thread and on
// others, are not misled by them.
TEST(OrderingWalk, WalksAfterACycleErrorStillFollowTheRule) {
  auto p = make_input();
  auto a = make_pass({p->output_port(0)});
  auto b = make_pass({a->output_port(0)});
  auto c = make_pass({b->output_port(0), p->output_port(0)});
  a->set_input_source(0, c->output_port(0));
  EXPECT_THROW(topological_order_nodes({c}), core::general_error);
  a->set_input_source(0, p->output_port(0));
  const node_list expected = {p, a, b, c};
  EXPECT_EQ(topological_order_nodes({c}), expected);
  std::thread other([&] { EXPECT_EQ(topological_order_nodes({c}, 4), expected); });
  other.join();
  EXPECT_EQ(topological_order_nodes({c}, 4), expected);
}

TEST(PointerMarkTable, MarksSurviveGrowthAndAbsentKeysGiveTheDefault) {
  std::vector<std::uint64_t> storage(5000);
  pointer_mark_table table;
  for (std::size_t i = 0; i < storage.size(); i += 2) {
    table[&storage[i]] = static_cast<std::uint8_t>(i % 251 + 1);
  }
  EXPECT_EQ(table.size(), storage.size() / 2);
  for (std::size_t i = 0; i < storage.size(); ++i) {
    const std::uint8_t expected = i % 2 == 0 ? static_cast<std::uint8_t>(i % 251 + 1) : 0xEE;
    ASSERT_EQ(table.find(&storage[i], 0xEE), expected) << i;
  }
  EXPECT_FALSE(table.insert(&storage[0]));
  EXPECT_TRUE(table.insert(&storage[1]));
  EXPECT_FALSE(table.insert(&storage[1]));
  EXPECT_EQ(table.size(), storage.size() / 2 + 1);
}

TEST(PointerStateTable, StatesSurviveGrowthAndResetAndAbsentKeysHaveStateZero) {
  std::vector<std::uint64_t> storage(5000);
  pointer_state_table table;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < storage.size(); i += 2) {
      pointer_state_table::set_state(table.slot(&storage[i]), static_cast<unsigned>(i / 2 % 3 + 1));
    }
    EXPECT_EQ(table.size(), storage.size() / 2);
    for (std::size_t i = 0; i < storage.size(); ++i) {
      ASSERT_EQ(table.find(&storage[i]), i % 2 == 0 ? i / 2 % 3 + 1 : 0u) << i;
    }
    EXPECT_EQ(pointer_state_table::state_of(table.slot(&storage[1])), 0u);
    EXPECT_EQ(table.size(), storage.size() / 2 + 1);
    table.reset(pass == 0 ? storage.size() : 0);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(&storage[0]), 0u);
  }
}

TEST(ReaderLists, ManyReadersAddedAndRemovedInAnyOrderStayExact) {
  auto source = make_input();
  auto other = make_input();
  node_list readers;
  for (int i = 0; i < 300; ++i) readers.push_back(make_pass({source->output_port(0)}));
  std::mt19937 random(5);
  std::vector<std::size_t> moves(readers.size());
  for (std::size_t i = 0; i < moves.size(); ++i) moves[i] = i;
  std::shuffle(moves.begin(), moves.end(), random);
  for (std::size_t step = 0; step < moves.size(); ++step) {
    node_ptr& r = readers[moves[step]];
    if (step % 3 == 0) {
      r->set_input_source(0, other->output_port(0));
    } else {
      r.reset();  // destruction unlists the reader
    }
    if (step % 37 == 0 || step + 1 == moves.size()) {
      std::set<const node_base*> listed;
      for (const input_port& in : source->output_port(0).target_inputs()) listed.insert(in.node());
      std::set<const node_base*> expected;
      for (std::size_t k = step + 1; k < moves.size(); ++k) expected.insert(readers[moves[k]].get());
      ASSERT_EQ(listed, expected) << "after step " << step;
      ASSERT_EQ(source->output_entries()[0].readers.size(), expected.size());
    }
  }
  EXPECT_EQ(other->output_entries()[0].readers.size(), (moves.size() + 2) / 3);
  // Connecting the same entry twice lists it once.
  auto again = make_pass({source->output_port(0)});
  again->set_input_source(0, source->output_port(0));
  EXPECT_EQ(source->output_entries()[0].readers.size(), 1u);
}

}  // namespace
}  // namespace inferium::graph
