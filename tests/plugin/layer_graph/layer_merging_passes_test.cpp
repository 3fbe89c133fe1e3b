/*
 * Checks the passes that shrink a layer graph by merging neighbouring layers, and the loop that
 * repeats work until a minimum count is reached or nothing changes. The helpers build a model, set
 * that minimum as min_nodes and build the layer graph; a test then runs a pass and compares what
 * remains in the layers. The same limits recur: a frozen layer is not merged, a merge must not
 * close a cycle, and the threshold stops further work.
 */
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;
using layer_testing::names_of;
using strings = std::vector<std::string>;
using layer_list = std::vector<std::vector<std::string>>;

// x -> a -> b -> ... (one addition per name) -> out.
std::shared_ptr<grouping_context> chain(model_builder& m, const strings& names, std::uint64_t min_nodes) {
  graph::node_ptr last = m.input("x");
  // Each addition reads the one before it on both inputs, yet the two reads count as one link
  // between the layers.
  for (const std::string& n : names) last = m.add(last, last, n);
  m.result(last, "out");
  auto context = layer_testing::context_for(m.build(), min_nodes);
  build_layer_graph(*context);
  return context;
}

TEST(MergeSingleLinkChains, ChainFoldsIntoItsLastLayer) {
  model_builder m;
  auto context = chain(m, {"a", "b", "c"}, 0);
  merge_single_link_chains(*context);
  EXPECT_EQ(layer_testing::member_names(*context), (layer_list{{"a", "b", "c"}}));
  EXPECT_EQ(context->layer_of_node(m["a"]), context->layer_of_node(m["c"]));
}

TEST(MergeSingleLinkChains, StopsAtTheThresholdAndSkipsForksAndFrozenLayers) {
  {
    model_builder m;
    // Four layers are above the limit of three, so a and b join; the count is then three and the
    // pass stops.
    auto context = chain(m, {"a", "b", "c", "d"}, 3);
    merge_single_link_chains(*context);
    EXPECT_EQ(layer_testing::member_names(*context), (layer_list{{"a", "b"}, {"c"}, {"d"}}));
  }
  {
    model_builder m;
    auto x = m.input("x");
    // p has two consumers, so neither edge is a single link, although c1 and c2 have one producer
    // each.
    auto p = m.add(x, x, "p");
    m.result(m.add(p, p, "c1"), "o1");
    m.result(m.add(p, x, "c2"), "o2");
    auto context = layer_testing::context_for(m.build(), 0);
    build_layer_graph(*context);
    merge_single_link_chains(*context);
    EXPECT_EQ(context->node_count(), 3u);
  }
  {
    model_builder m;
    auto context = chain(m, {"a", "b", "c"}, 0);
    // b is in the middle, so freezing it blocks both links, a to b and b to c.
    context->layer_of_node(m["b"])->freeze();
    merge_single_link_chains(*context);
    EXPECT_EQ(context->node_count(), 3u);
  }
}

TEST(MergeSingleLinkChains, ReallyFoldsOnlyWhenItStartsAboveTheThreshold) {
  model_builder m;
  auto context = chain(m, {"a", "b", "c"}, 3);
  merge_single_link_chains(*context);
  EXPECT_EQ(context->node_count(), 3u);
}

TEST(MergeIntoConsumer, NeverClosesACycle) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto b = m.add(a, a, "b");
  // d reads a directly and also through b. Joining a and d would leave b both reading from and
  // feeding the same layer.
  auto d = m.add(b, a, "d");
  m.result(d, "out");
  auto context = layer_testing::context_for(m.build(), 0);
  build_layer_graph(*context);
  EXPECT_TRUE(layer_reaches_indirectly(*context->layer_of_node(a), context->layer_of_node(d)));
  merge_into_consumer(*context);
  EXPECT_EQ(names_of(context->layer_of_node(a)->members()), (strings{"a", "b"}));
  EXPECT_EQ(names_of(context->layer_of_node(d)->members()), strings{"d"});
}

TEST(MergeIntoConsumer, AtTheThresholdOnlyTheFirstLayerMerges) {
  model_builder m;
  // The count already equals the limit of four, yet one merge still happens and brings it to
  // three. The single-link pass differs: it does nothing at equality.
  auto context = chain(m, {"a", "b", "c", "d"}, 4);
  merge_into_consumer(*context);
  EXPECT_EQ(layer_testing::member_names(*context), (layer_list{{"a", "b"}, {"c"}, {"d"}}));
}

TEST(MergeIntoConsumer, FrozenLayersStayApart) {
  model_builder m;
  auto context = chain(m, {"a", "b", "c", "d"}, 0);
  context->layer_of_node(m["b"])->freeze();
  context->layer_of_node(m["d"])->freeze();
  merge_into_consumer(*context);
  // a cannot take the frozen b, b is frozen, c cannot take the frozen d.
  EXPECT_EQ(context->node_count(), 4u);
}

TEST(MergeSiblingProducers, FirstFreePairThatDoesNotReachEachOther) {
  {
    model_builder m;
    auto x = m.input("x");
    auto p1 = m.less(x, x, "p1");
    auto p2 = m.add(x, x, "p2");
    auto p3 = m.multiply(x, x, "p3");
    m.result(m.select(p1, p2, p3, "L"), "out");
    auto context = layer_testing::context_for(m.build(), 0);
    build_layer_graph(*context);
    // Freezing p1 rules out the pairs that include it and leaves p2 with p3. L is frozen too,
    // which does not keep its producers from merging with one another.
    context->layer_of_node(p1)->freeze();
    context->layer_of_node(m["L"])->freeze();
    merge_sibling_producers(*context);
    EXPECT_EQ(names_of(context->layer_of_node(p2)->members()), (strings{"p2", "p3"}));
    EXPECT_EQ(context->node_count(), 3u);
  }
  {
    model_builder m;
    auto x = m.input("x");
    auto p1 = m.less(x, x, "p1");
    // y lies between p1 and p2, so joining these two would close a cycle through y. p1 and p3 have
    // no path between them and are joined instead.
    auto y = m.select(p1, x, x, "y");
    auto p2 = m.add(y, x, "p2");
    auto p3 = m.multiply(x, x, "p3");
    m.result(m.select(p1, p2, p3, "L"), "out");
    auto context = layer_testing::context_for(m.build(), 0);
    build_layer_graph(*context);
    merge_sibling_producers(*context);
    EXPECT_EQ(names_of(context->layer_of_node(p1)->members()), (strings{"p1", "p3"}));
    EXPECT_EQ(names_of(context->layer_of_node(p2)->members()), strings{"p2"});
  }
}

// Residual blocks: each block reads its input twice (a branch and the skip) and joins them.
std::shared_ptr<grouping_context> residual_blocks(model_builder& m, int blocks, std::uint64_t min_nodes) {
  graph::node_ptr last = m.input("x");
  for (int i = 0; i < blocks; ++i) {
    const std::string s = std::to_string(i);
    auto branch = m.multiply(last, last, "m" + s);
    auto branch2 = m.add(branch, branch, "b" + s);
    // In block 0 the skip reads the graph input, so it adds no edge between layers; later blocks
    // skip from one join to the next.
    last = m.add(branch2, last, "j" + s);
  }
  m.result(last, "out");
  auto context = layer_testing::context_for(m.build(), min_nodes);
  build_layer_graph(*context);
  return context;
}

TEST(MergeLayersUntilStable, KeepsEveryNodeInOneLayerAndRespectsTheThreshold) {
  // Eight blocks of three nodes give 24 one-node layers to start from.
  for (std::uint64_t min_nodes : {0u, 5u, 12u}) {
    model_builder m;
    auto context = residual_blocks(m, 8, min_nodes);
    merge_layers_until_stable(*context);
    EXPECT_GE(context->node_count(), std::min<std::uint64_t>(min_nodes, 24));
    if (min_nodes == 0) {
      EXPECT_EQ(context->node_count(), 1u);
    }
    std::multiset<std::string> all;
    for (const layer_ptr& layer : layer_testing::layers_in_order(*context)) {
      for (const auto& n : layer->members()) {
        all.insert(n->given_name());
        EXPECT_EQ(context->layer_of_node(n), layer);
      }
    }
    EXPECT_EQ(all.size(), 24u);
    // A size of 24 both with and without repeats shows that no node was lost and none sits in two
    // layers.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 24u);
    EXPECT_TRUE(context->graph()->ranks_topological());
  }
}

TEST(RepeatWhileNodeCountChanges, RunsUntilTheThresholdOrNoChange) {
  model_builder m;
  m.result(m.input("x"), "out");
  auto context = layer_testing::context_for(m.build(), 10);
  pass_graph& graph = *context->graph();
  // These vertices get no layer record, as the loop depends on the count alone. Going from 15 to
  // the limit of 10, one vertex per run, takes five runs.
  for (int i = 0; i < 15; ++i) graph_add_node(graph);
  int runs = 0;
  repeat_while_node_count_changes(*context, [&] {
    ++runs;
    graph_remove_node(graph, graph_all_nodes(graph).front());
  });
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(context->node_count(), 10u);

  runs = 0;
  // At the limit the callback does not run, but the count is still traced at this level. The level
  // is set outside the context, so it is put back to 0 afterwards.
  plugin::set_verbosity_level(3);
  ::testing::internal::CaptureStdout();
  repeat_while_node_count_changes(*context, [&] { ++runs; });
  const std::string trace = ::testing::internal::GetCapturedStdout();
  plugin::set_verbosity_level(0);
  EXPECT_EQ(runs, 0);
  EXPECT_NE(trace.find(std::string(node_count_trace_text) + "10"), std::string::npos);

  // Eleven vertices are above the limit, so the callback runs; it leaves the count unchanged,
  // which ends the loop after one run. The count is still eleven for the next call, so the empty
  // function is really invoked and throws.
  graph_add_node(graph);
  repeat_while_node_count_changes(*context, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(repeat_while_node_count_changes(*context, std::function<void()>()), std::bad_function_call);
}

TEST(GroupingContextPasses, ReopenGroupsAndClearMatchingNames) {
  model_builder m;
  auto context = chain(m, {"a", "b", "c"}, 0);
  auto g = std::make_shared<layer_group>();
  g->close();
  context->layer_of_node(m["a"])->set_group(g);
  context->layer_of_node(m["b"])->set_group(g);
  EXPECT_FALSE(g->is_open());
  reopen_all_groups(*context);
  EXPECT_TRUE(g->is_open());

  context->layer_of_node(m["a"])->set_name("n");
  context->layer_of_node(m["b"])->set_name("nn");
  clear_matching_layer_names(*context, "missing");
  clear_matching_layer_names(*context, "");
  EXPECT_EQ(context->layer_of_node(m["a"])->name(), "n");
  // The whole name has to match: n is cleared, while nn, which contains it, stays.
  clear_matching_layer_names(*context, "n");
  EXPECT_EQ(context->layer_of_node(m["a"])->name(), "");
  EXPECT_EQ(context->layer_of_node(m["b"])->name(), "nn");
}

}  // namespace
}  // namespace inferium::transformations
