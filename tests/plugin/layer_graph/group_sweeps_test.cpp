/*
 * Checks the sweeps that put alike layers into groups, list the layers of a group, grow groups by
 * their producers and name grouped layers from their neighbours. A model is first turned into a
 * layer graph with one layer per node, and a case then sets labels, flags or names by hand before
 * it runs a sweep. Grouping by signature comes before the other sweeps, since they work on the
 * groups it leaves on the layers. Results are read back from the shared context, mostly by looking
 * up a node by name.
 */
#include "inferium/plugin/layer_graph/group_sweeps.hpp"

#include <gtest/gtest.h>

#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"
#include "tests/plugin/layer_graph/repeated_block_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;

// The builder stays with the caller, so names such as m["a"] still find the nodes whose layers the
// returned context holds.
std::shared_ptr<grouping_context> built(model_builder& m) {
  auto context = layer_testing::context_for(m.build(), 0);
  build_layer_graph(*context);
  return context;
}

TEST(GroupLayersBySignature, AlikeLayersShareAGroupAndOthersKeepNone) {
  model_builder m;
  auto x = m.input("x");
  // The four additions read the same input twice and differ only in their names, so a shared group
  // shows that node names do not enter the signature.
  for (const char* name : {"a", "b", "c", "d"}) m.result(m.add(x, x, name), std::string("o") + name);
  m.result(m.multiply(x, x, "lone"), "olone");
  auto context = built(m);
  // The label has to be set before grouping runs. It is the only thing that sets d apart from a, b
  // and c, and it leaves d alone with its signature.
  context->layer_of_node(m["d"])->add_label("L");
  group_layers_by_signature(*context);
  const auto group = context->layer_of_node(m["a"])->group();
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->is_open());
  EXPECT_EQ(context->layer_of_node(m["b"])->group(), group);
  EXPECT_EQ(context->layer_of_node(m["c"])->group(), group);
  EXPECT_EQ(context->layer_of_node(m["d"])->group(), nullptr);
  // A signature found on a single layer makes no group, so the multiplication stays without one,
  // just like the labelled d.
  EXPECT_EQ(context->layer_of_node(m["lone"])->group(), nullptr);
}

TEST(GroupLayersBySignature, AListedLayerIsNotGroupedWithAnUnlistedOne) {
  model_builder m;
  auto x = m.input("x");
  m.result(m.add(x, x, "a"), "oa");
  m.result(m.add(x, x, "b"), "ob");
  auto context = built(m);
  // Once a is listed, the two equal additions count as two different kinds with one layer each, so
  // neither of them gets a group.
  context->layer_of_node(m["a"])->mark_listed();
  group_layers_by_signature(*context);
  EXPECT_EQ(context->layer_of_node(m["a"])->group(), nullptr);
  EXPECT_EQ(context->layer_of_node(m["b"])->group(), nullptr);
}

TEST(GroupLayersBySignature, ALayerOfSeveralMembersIsAnError) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  m.result(m.add(a, a, "b"), "o");
  auto context = built(m);
  // Since a feeds nothing but b, the chain merge leaves one layer with two members. Grouping by
  // signature needs single-member layers and throws here, so it must run before any merging.
  merge_single_link_chains(*context);
  EXPECT_THROW(group_layers_by_signature(*context), core::general_error);
}

TEST(LayersOfGroup, LeavesOutFrozenLayersAndIsEmptyWithoutGroup) {
  model_builder m;
  auto x = m.input("x");
  for (const char* name : {"a", "b", "c"}) m.result(m.add(x, x, name), std::string("o") + name);
  m.result(m.multiply(x, x, "lone"), "olone");
  auto context = built(m);
  group_layers_by_signature(*context);
  EXPECT_TRUE(layers_of_group(*context, context->layer_of_node(m["lone"])).empty());
  // The freeze comes after grouping, so c has already been grouped with a and b. Three layers less
  // the frozen one leaves the two expected below.
  context->layer_of_node(m["c"])->freeze();
  const layer_set layers = layers_of_group(*context, context->layer_of_node(m["a"]));
  EXPECT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers.count(context->layer_of_node(m["c"])), 0u);
}

TEST(GroupSweeps, AGrownGroupIsNotHandedOverTwiceInOneSweep) {
  // Chains of three: the producer sweep grows position 1 by position 0; the new group is handled,
  // so its layers are not grown again by position 2's producers in the same sweep... but position 2
  // itself may grow by the new group, once.
  auto model = layer_testing::repeated_block_model(10, 3);
  auto context = layer_testing::grouping_run(model, 0, 10, 1);
  group_layers_by_signature(*context);
  EXPECT_EQ(context->node_count(), 30u);
  merge_groups_with_producers(*context);
  // Each merge step removes ten vertices; at most one step per original group can happen, and the
  // groups made in the sweep are not handed over again.
  EXPECT_EQ(context->node_count() % 10, 0u);
  // Ten blocks of three nodes start as 30 layers. The count must be a multiple of ten and below
  // 30, so the sweep has merged at least once, in all ten blocks alike.
  EXPECT_LT(context->node_count(), 30u);
  // One sweep need not finish the job, so it is repeated until a pass leaves the count as it was.
  // Ten layers then remain, one for each block.
  repeat_while_node_count_changes(*context, [&] { merge_groups_with_producers(*context); });
  EXPECT_EQ(context->node_count(), 10u);
}

TEST(NameLayersFromNeighbours, TakesTheSharedNameOnlyFromNeighboursThatCarryIt) {
  struct row {
    std::string producer_name;
    std::string consumer_name;
    std::string expected;
  };
  // Agreement between producer and consumer is not enough: in the second row both sides say OTHER
  // and the name stays empty. In the third row only the producers carry the shared text, which is
  // not enough either.
  const std::vector<row> rows{
      {shared_layer_name_text, shared_layer_name_text, shared_layer_name_text},
      {"OTHER", "OTHER", ""},
      {shared_layer_name_text, "OTHER", ""},
  };
  for (const row& r : rows) {
    model_builder m;
    auto x = m.input("x");
    // Producers, middle layers and consumers use three different operations, so a and b can be
    // grouped with each other but not with their neighbours.
    auto p1 = m.multiply(x, x, "p1");
    auto p2 = m.multiply(x, x, "p2");
    auto a = m.add(p1, p1, "a");
    auto b = m.add(p2, p2, "b");
    m.result(m.less(a, a, "c1"), "o1");
    m.result(m.less(b, b, "c2"), "o2");
    auto context = built(m);
    for (const char* n : {"p1", "p2"}) context->layer_of_node(m[n])->set_name(r.producer_name);
    for (const char* n : {"c1", "c2"}) context->layer_of_node(m[n])->set_name(r.consumer_name);
    group_layers_by_signature(*context);
    // Two rows expect an empty name, which a layer without a group could show as well. This
    // assertion makes sure that the sweep really had a group to work on.
    ASSERT_NE(context->layer_of_node(m["a"])->group(), nullptr);
    name_layers_from_neighbours(*context);
    EXPECT_EQ(context->layer_of_node(m["a"])->name(), r.expected)
        << r.producer_name << "/" << r.consumer_name;
    EXPECT_EQ(context->layer_of_node(m["b"])->name(), r.expected);
  }
}

// In the first case a and b read only the graph input, which has no layer, so no producer can
// supply a name. In the second case they feed only results, so the unnamed listed producers are
// their only neighbours.
TEST(NameLayersFromNeighbours, ConsumersOnlyOrAnUnnamedListedProducerIsAnError) {
  {
    // Grouped layers fed by graph inputs only: all neighbours are consumers with one name.
    model_builder m;
    auto x = m.input("x");
    auto a = m.add(x, x, "a");
    auto b = m.add(x, x, "b");
    m.result(m.less(a, a, "c1"), "o1");
    m.result(m.less(b, b, "c2"), "o2");
    auto context = built(m);
    for (const char* n : {"c1", "c2"}) context->layer_of_node(m[n])->set_name("N");
    group_layers_by_signature(*context);
    EXPECT_THROW(name_layers_from_neighbours(*context), core::general_error);
  }
  {
    // A listed producer without a name shows a non-empty display name but has no name of its own.
    model_builder m;
    auto x = m.input("x");
    auto p1 = m.multiply(x, x, "p1");
    auto p2 = m.multiply(x, x, "p2");
    m.result(m.add(p1, p1, "a"), "o1");
    m.result(m.add(p2, p2, "b"), "o2");
    auto context = built(m);
    for (const char* n : {"p1", "p2"}) context->layer_of_node(m[n])->mark_listed();
    group_layers_by_signature(*context);
    EXPECT_THROW(name_layers_from_neighbours(*context), core::general_error);
  }
}

}  // namespace
}  // namespace inferium::transformations
