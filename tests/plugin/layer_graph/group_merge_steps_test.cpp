/*
 * Checks how groups of alike layers are merged with the layers that feed them or read from them.
 * The tests build models of repeated blocks, let group_layers_by_signature assign the groups, and
 * hand the layers of one group to a merge function. A merge is read off in three ways: the
 * returned group, the drop in the context's node count by one per merged pair, and two nodes that
 * now resolve to the same layer. A refusal returns null and leaves the count alone, while
 * inconsistent lists throw.
 */
#include "inferium/plugin/layer_graph/group_merge_steps.hpp"

#include <gtest/gtest.h>

#include "inferium/plugin/layer_graph/group_sweeps.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"
#include "tests/plugin/layer_graph/repeated_block_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::block_node_name;
using layer_testing::grouping_run;
using layer_testing::repeated_block_model;

// Asks the context anew on each call, so after a merge the nodes of both positions give the merged
// layer. Layer pointers taken before a merge do not follow it.
layer_ptr layer_at(grouping_context& context, graph::model& model, std::size_t block, std::size_t position) {
  for (const auto& node : model.ordered_nodes()) {
    if (node->given_name() == block_node_name(block, position)) return context.layer_of_node(node);
  }
  // Records a failure but does not stop the test; the caller gets a null layer.
  ADD_FAILURE() << "no node " << block_node_name(block, position);
  return nullptr;
}

// Every layer of position 1 in one group, every layer of position 0 in another.
std::shared_ptr<grouping_context> two_position_groups(const std::shared_ptr<graph::model>& model,
                                                      std::size_t blocks, std::uint64_t min_repeats) {
  auto context = grouping_run(model, 0, min_repeats, 1);
  group_layers_by_signature(*context);
  // Makes sure that the starting point holds: the second layers of all blocks share the group of
  // block 0, otherwise the merges below would see fewer pairs than intended.
  for (std::size_t b = 1; b < blocks; ++b) {
    EXPECT_EQ(layer_at(*context, *model, b, 1)->group(), layer_at(*context, *model, 0, 1)->group());
  }
  return context;
}

TEST(MergeGroupWithProducers, TenAlikePairsMergeInOneStep) {
  auto model = repeated_block_model(10, 2);
  // Ten pairs with a minimum of ten: the limit itself is enough.
  auto context = two_position_groups(model, 10, 10);
  const layer_ptr first = layer_at(*context, *model, 0, 1);
  // Held so that the new group can be told from the one the layers had before.
  const std::shared_ptr<layer_group> old_group = first->group();
  const layer_set layers = layers_of_group(*context, first);
  ASSERT_EQ(layers.size(), 10u);
  const std::uint64_t before = context->node_count();
  const std::shared_ptr<layer_group> made = merge_group_with_producers(*context, layers);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, old_group);
  // Each of the ten pairs turns from two nodes into one.
  EXPECT_EQ(context->node_count(), before - 10);
  for (std::size_t b = 0; b < 10; ++b) {
    const layer_ptr layer = layer_at(*context, *model, b, 1);
    EXPECT_EQ(layer, layer_at(*context, *model, b, 0));
    EXPECT_EQ(layer->group(), made);
    EXPECT_EQ(layer->member_count(), 2u);
  }
}

TEST(MergeGroupWithProducers, TooFewPairsOrNoProducersCloseTheGroup) {
  {
    auto model = repeated_block_model(9, 2);
    // Nine pairs against a minimum of ten. The refusal also closes the group, so it is marked as
    // not worth another try.
    auto context = two_position_groups(model, 9, 10);
    const layer_ptr first = layer_at(*context, *model, 0, 1);
    const std::uint64_t before = context->node_count();
    EXPECT_EQ(merge_group_with_producers(*context, layers_of_group(*context, first)), nullptr);
    EXPECT_EQ(context->node_count(), before);
    EXPECT_FALSE(first->group()->is_open());
  }
  {
    auto model = repeated_block_model(10, 2);
    auto context = two_position_groups(model, 10, 10);
    // The layers of position 0 come first in their blocks, so there is no layer before them to
    // merge with.
    const layer_ptr head = layer_at(*context, *model, 0, 0);
    EXPECT_EQ(merge_group_with_producers(*context, layers_of_group(*context, head)), nullptr);
    EXPECT_FALSE(head->group()->is_open());
  }
}

TEST(MergeGroupWithProducers, ProducersWithOtherLabelsOrTheSameGroupAreNoCandidates) {
  {
    auto model = repeated_block_model(10, 2);
    auto context = two_position_groups(model, 10, 10);
    // One differing label leaves at most nine alike producers, below the minimum of ten.
    layer_at(*context, *model, 3, 0)->add_label("X");
    const layer_ptr first = layer_at(*context, *model, 0, 1);
    EXPECT_EQ(merge_group_with_producers(*context, layers_of_group(*context, first)), nullptr);
  }
  {
    auto model = repeated_block_model(10, 2);
    auto context = two_position_groups(model, 10, 10);
    // The producers carry the consumers' own group.
    const layer_ptr first = layer_at(*context, *model, 0, 1);
    for (std::size_t b = 0; b < 10; ++b) layer_at(*context, *model, b, 0)->set_group(first->group());
    // Collected by hand because the group now holds the producers as well, and layers_of_group
    // would not separate the two.
    layer_set consumers;
    for (std::size_t b = 0; b < 10; ++b) consumers.insert(layer_at(*context, *model, b, 1));
    EXPECT_EQ(merge_group_with_producers(*context, consumers), nullptr);
  }
}

TEST(MergeGroupWithProducers, TheLongerBucketIsTriedFirst) {
  // 27 consumers of one group: 15 fed by an addition, 12 by a multiplication (two producer groups,
  // two buckets). The bucket of 15 merges; the other is not tried.
  layer_testing::model_builder m;
  // Both buckets, with 15 and 12 pairs, reach the minimum of ten, so it is the order of trying
  // that decides which one merges.
  for (std::size_t b = 0; b < 27; ++b) {
    const std::string k = std::to_string(b);
    auto x = m.input("x" + k);
    auto p = b < 15 ? m.add(x, x, "p" + k) : m.multiply(x, x, "p" + k);
    m.result(m.less(p, p, "s" + k), "o" + k);
  }
  auto context = grouping_run(m.build(), 0, 10, 1);
  group_layers_by_signature(*context);
  const layer_ptr first = context->layer_of_node(m["s0"]);
  const std::uint64_t before = context->node_count();
  const auto made = merge_group_with_producers(*context, layers_of_group(*context, first));
  ASSERT_NE(made, nullptr);
  // If both buckets were merged, the count would fall by 27.
  EXPECT_EQ(context->node_count(), before - 15);
  for (std::size_t b = 0; b < 27; ++b) {
    const std::string k = std::to_string(b);
    const bool merged = b < 15;
    // Merged chains have producer and consumer in one layer; in the other twelve the two stay
    // apart and the consumer is not in the new group.
    EXPECT_EQ(context->layer_of_node(m["p" + k]) == context->layer_of_node(m["s" + k]), merged) << b;
    EXPECT_EQ(context->layer_of_node(m["s" + k])->group() == made, merged) << b;
  }
}

TEST(MergeLayerPairs, RefusesRepeatsSinglesAndRejectsInconsistentInput) {
  auto model = repeated_block_model(3, 2);
  // The groups are not assigned here: merge_layer_pairs works on the pairs it is given. The one
  // successful call comes last because it changes the layers that the others use.
  auto context = grouping_run(model, 0, 2, 1);
  const layer_ptr p0 = layer_at(*context, *model, 0, 0);
  const layer_ptr p1 = layer_at(*context, *model, 1, 0);
  const layer_ptr s0 = layer_at(*context, *model, 0, 1);
  const layer_ptr s1 = layer_at(*context, *model, 1, 1);
  // Producers and consumers are matched by position, so lists of unequal length are an error, not
  // a refusal.
  EXPECT_THROW(merge_layer_pairs(*context, {p0}, {s0, s1}), core::general_error);
  // A single pair repeats nothing, so it is refused quietly.
  EXPECT_EQ(merge_layer_pairs(*context, {p0}, {s0}), nullptr);
  // One producer listed twice.
  EXPECT_EQ(merge_layer_pairs(*context, {p0, p0}, {s0, s1}), nullptr);
  // s0 appears as a consumer in the first pair and as a producer in the second, and it does not
  // feed s1, which lies in another block.
  EXPECT_THROW(merge_layer_pairs(*context, {p0, s0}, {s0, s1}), core::general_error);
  const std::uint64_t before = context->node_count();
  EXPECT_NE(merge_layer_pairs(*context, {p0, p1}, {s0, s1}), nullptr);
  EXPECT_EQ(context->node_count(), before - 2);
}

// x_b -> n0 (group A) -> n1 (group B) -> n2 (group C): the consumer step grows n0 by n1.
TEST(MergeGroupWithConsumers, TwelveAlikeChainsMergeIntoOneNewGroup) {
  // Three positions are needed: the merged consumer n1 must itself have a reader, n2.
  auto model = repeated_block_model(12, 3);
  auto context = grouping_run(model, 0, 10, 1);
  group_layers_by_signature(*context);
  const layer_ptr head = layer_at(*context, *model, 0, 0);
  const std::uint64_t before = context->node_count();
  const std::shared_ptr<layer_group> made =
      merge_group_with_consumers(*context, layers_of_group(*context, head));
  ASSERT_NE(made, nullptr);
  // Just n0 and n1 are joined, so each chain loses one node and n2 remains.
  EXPECT_EQ(context->node_count(), before - 12);
  for (std::size_t b = 0; b < 12; ++b) {
    const layer_ptr layer = layer_at(*context, *model, b, 0);
    EXPECT_EQ(layer, layer_at(*context, *model, b, 1));
    EXPECT_EQ(layer->group(), made);
  }
}

TEST(MergeGroupWithConsumers, ASingleLayerOrAConsumerWithoutOnwardLinkMergesNothing) {
  {
    auto model = repeated_block_model(12, 3);
    auto context = grouping_run(model, 0, 10, 1);
    group_layers_by_signature(*context);
    // The group has twelve layers, but the set passed in has one, and the set is what counts.
    layer_set one{layer_at(*context, *model, 0, 0)};
    EXPECT_EQ(merge_group_with_consumers(*context, one), nullptr);
  }
  {
    // The consumers (position 1) are the last layers of their chains: they have no consumer of their
    // own, so there is no onward connection to compare and the step is refused.
    auto model = repeated_block_model(12, 2);
    auto context = grouping_run(model, 0, 10, 1);
    group_layers_by_signature(*context);
    const layer_ptr head = layer_at(*context, *model, 0, 0);
    const std::uint64_t before = context->node_count();
    EXPECT_EQ(merge_group_with_consumers(*context, layers_of_group(*context, head)), nullptr);
    EXPECT_EQ(context->node_count(), before);
    // This refusal leaves the group open, whereas the producer step closes it when it finds
    // nothing to merge.
    EXPECT_TRUE(head->group()->is_open());
  }
}

// Twelve chains x -> a (add) -> m (multiply) -> l (less); `onward(b)` says whether the less of block
// b reads m through its first input (else through its second); with `fork` block 0's multiply feeds
// one more less.
struct consumer_chains {
  layer_testing::model_builder m;
  std::shared_ptr<grouping_context> context;
  // first_input is a plain function pointer, so a lambda passed for it cannot capture anything.
  consumer_chains(bool fork, bool (*first_input)(std::size_t)) {
    for (std::size_t b = 0; b < 12; ++b) {
      const std::string k = std::to_string(b);
      auto x = m.input("x" + k);
      auto a = m.add(x, x, "a" + k);
      auto mul = m.multiply(a, a, "m" + k);
      m.result(first_input(b) ? m.less(mul, x, "l" + k) : m.less(x, mul, "l" + k), "o" + k);
      // Gives the multiply of block 0 a second reader, while the other eleven chains stay single.
      if (fork && b == 0) m.result(m.less(mul, x, "extra"), "oe");
    }
    context = layer_testing::grouping_run(m.build(), 0, 10, 1);
    group_layers_by_signature(*context);
  }
  // Looks the layer up by node name at the time of the call, so it gives the merged layer once a
  // merge has happened.
  layer_ptr layer(const std::string& name) { return context->layer_of_node(m[name]); }
};

TEST(MergeGroupWithConsumers, AConsumerWithTwoConsumersOfItsOwnMergesNothing) {
  // Eleven chains without a fork would still reach the minimum of ten, yet the one forked consumer
  // makes the whole step refuse.
  consumer_chains chains(true, [](std::size_t) { return true; });
  const std::uint64_t before = chains.context->node_count();
  EXPECT_EQ(merge_group_with_consumers(*chains.context, layers_of_group(*chains.context, chains.layer("a0"))),
            nullptr);
  EXPECT_EQ(chains.context->node_count(), before);
}

TEST(MergeGroupWithConsumers, TwoKindsOfOnwardConnectionGiveTwoNewGroups) {
  // Blocks 0 to 5 read the multiply through the first input of the less, blocks 6 to 11 through
  // the second.
  consumer_chains chains(false, [](std::size_t b) { return b < 6; });
  const std::uint64_t before = chains.context->node_count();
  const auto made =
      merge_group_with_consumers(*chains.context, layers_of_group(*chains.context, chains.layer("a0")));
  ASSERT_NE(made, nullptr);
  // All twelve pairs merge although each kind of connection has six, fewer than the minimum of
  // ten: the minimum is not applied to the kinds separately.
  EXPECT_EQ(chains.context->node_count(), before - 12);
  const auto first = chains.layer("a0")->group();
  const auto second = chains.layer("a11")->group();
  EXPECT_NE(first, second);
  // One of the two new groups is returned; callers cannot rely on which.
  EXPECT_TRUE(made == first || made == second);
  for (std::size_t b = 0; b < 12; ++b) {
    const std::string k = std::to_string(b);
    EXPECT_EQ(chains.layer("a" + k), chains.layer("m" + k));
    EXPECT_EQ(chains.layer("a" + k)->group(), b < 6 ? first : second);
  }
}

TEST(MergeConsumerLists, RejectsUnequalListsAndForks) {
  auto model = repeated_block_model(3, 3);
  auto context = grouping_run(model, 0, 2, 1);
  group_layers_by_signature(*context);
  const layer_ptr r0 = layer_at(*context, *model, 0, 0);
  const layer_ptr r1 = layer_at(*context, *model, 1, 0);
  const layer_ptr w0 = layer_at(*context, *model, 0, 1);
  const layer_ptr w1 = layer_at(*context, *model, 1, 1);
  // Each producer needs its own list of consumers, so two producers with one list are an error.
  EXPECT_THROW(merge_consumer_lists(*context, {r0, r1}, {{w0}}), core::general_error);
  EXPECT_EQ(merge_consumer_lists(*context, {r0}, {{w0}}), nullptr);
  // The second list is empty: the number of lists is right but their lengths differ, which is a
  // refusal and not an error.
  EXPECT_EQ(merge_consumer_lists(*context, {r0, r1}, {{w0}, {}}), nullptr);
  const std::uint64_t before = context->node_count();
  // Comes last for the same reason as above: it joins r0 with w0 and r1 with w1, two nodes fewer,
  // and the earlier calls need them apart.
  EXPECT_NE(merge_consumer_lists(*context, {r0, r1}, {{w0}, {w1}}), nullptr);
  EXPECT_EQ(context->node_count(), before - 2);
}

}  // namespace
}  // namespace inferium::transformations
