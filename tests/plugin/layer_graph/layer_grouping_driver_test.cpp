/*
 * Checks the whole grouping run and the pass sequences built on it, using models made of equal
 * repeated blocks. Grouping forms groups of alike layers, grows them while the graph has more
 * layers than the node threshold, freezes groups that are repeated often enough and large enough,
 * and dissolves the others. The context carries the limits and collects the node names of each
 * kept group. Later merging in a sequence must leave frozen layers as they are.
 */
#include "inferium/plugin/layer_graph/layer_grouping_driver.hpp"

#include <gtest/gtest.h>

#include "inferium/plugin/layer_graph/group_sweeps.hpp"
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"
#include "tests/plugin/layer_graph/repeated_block_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::grouping_run;
using layer_testing::repeated_block_model;

TEST(RunLayerGrouping, TwelveRepeatedBlocksEndInOneFrozenGroup) {
  auto model = repeated_block_model(12, 10);
  auto context = grouping_run(model, 10, 10, 10);
  ASSERT_EQ(context->node_count(), 120u);
  int actions = 0;
  run_layer_grouping(*context, [&] { ++actions; });
  // Twelve blocks of ten nodes give 120 layers, well above the threshold of 10, so at least one
  // cycle has to run and call the action.
  EXPECT_GE(actions, 1);
  const std::vector<layer_ptr> layers = layer_testing::layers_in_order(*context);
  ASSERT_EQ(layers.size(), 12u);
  for (const layer_ptr& layer : layers) {
    EXPECT_TRUE(layer->is_frozen());
    EXPECT_EQ(layer->member_count(), 10u);
    EXPECT_EQ(layer->group(), layers.front()->group());
  }
  ASSERT_EQ(context->group_names().size(), 1u);
  const auto& entry = *context->group_names().begin();
  EXPECT_EQ(entry.first, pointer_address_text(layers.front()->group()));
  // The entry has one set of names for each position in the block, so ten sets. This check comes
  // before the copy into a set below, which would hide duplicates.
  EXPECT_EQ(entry.second.size(), 10u);
  const std::set<std::set<std::string>> positions(entry.second.begin(), entry.second.end());
  EXPECT_EQ(positions, layer_testing::expected_position_names(12, 10));
}

TEST(RunLayerGrouping, NineRepeatsDissolve) {
  auto model = repeated_block_model(9, 10);
  // Nine repeats are one short of the required ten, so no group is kept, and the layers must end
  // with neither a group nor a frozen mark.
  auto context = grouping_run(model, 10, 10, 10);
  run_layer_grouping(*context);
  EXPECT_TRUE(context->group_names().empty());
  for (const layer_ptr& layer : layer_testing::layers_in_order(*context)) {
    EXPECT_FALSE(layer->is_frozen());
    EXPECT_EQ(layer->group(), nullptr);
  }
}

TEST(RunLayerGrouping, AtTheThresholdOnlyFormsSplitsAndSelects) {
  auto model = repeated_block_model(3, 2);
  auto context = grouping_run(model, 6, 2, 1);
  int actions = 0;
  run_layer_grouping(*context, [&] { ++actions; });
  // Three blocks of two nodes give six layers, which equals the threshold. Cycles run only above
  // it, so the action is not called once.
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(context->node_count(), 6u);
  // Groups of single-node layers were formed and, having enough repeats, kept.
  EXPECT_EQ(context->group_names().size(), 2u);
}

TEST(GroupingSequence, FrozenBlocksSurviveTheFinalMerging) {
  auto model = repeated_block_model(12, 10);
  // With a threshold of 1, the merging at the end would be free to go on below 12 layers. The
  // count stays at 12 because the frozen blocks are left alone.
  auto context = grouping_run(model, 1, 10, 10);
  grouping_sequence(*context);
  EXPECT_EQ(context->node_count(), 12u);
  EXPECT_EQ(context->group_names().size(), 1u);
}

TEST(GroupingWithNameClearingSequence, TheSharedNameIsClearedAfterEachOuterCycle) {
  // Three unconnected layers: nothing groups or merges, one outer cycle runs.
  layer_testing::model_builder m;
  auto x = m.input("x");
  m.result(m.add(x, x, "a"), "o1");
  m.result(m.multiply(x, x, "m"), "o2");
  m.result(m.less(x, x, "l"), "o3");
  auto context = grouping_run(m.build(), 2, 10, 10);
  grouping_settings settings = context->settings();
  // Both names are set by rules, but only the shared text is cleared after the cycle; KEEP is
  // still there at the end.
  settings.name_rules = {{0, "add", shared_layer_name_text}, {0, "multiply", "KEEP"}};
  context->set_grouping_settings(settings);
  grouping_with_name_clearing_sequence(*context);
  EXPECT_EQ(context->layer_of_node(m["a"])->name(), "");
  EXPECT_EQ(context->layer_of_node(m["m"])->name(), "KEEP");
  // The plain grouping sequence keeps the shared name.
  auto plain = grouping_run(context->model(), 2, 10, 10);
  plain->set_grouping_settings(settings);
  grouping_sequence(*plain);
  EXPECT_EQ(plain->layer_of_node(m["a"])->name(), shared_layer_name_text);
}

TEST(ChainMergingSequence, MergesChainsDownToTheThreshold) {
  auto model = repeated_block_model(2, 5);
  auto context = grouping_run(model, 0, 10, 10);
  chain_merging_sequence(*context);
  // Two separate chains of five nodes shrink to one layer each, and no edge is left to merge
  // along.
  EXPECT_EQ(context->node_count(), 2u);
  // Ten layers are not above the threshold of 10, so nothing is merged here.
  auto untouched = grouping_run(repeated_block_model(2, 5), 10, 10, 10);
  const int saved = plugin::verbosity_level();
  plugin::set_verbosity_level(3);
  ::testing::internal::CaptureStdout();
  chain_merging_sequence(*untouched);
  const std::string out = ::testing::internal::GetCapturedStdout();
  plugin::set_verbosity_level(saved);
  EXPECT_EQ(untouched->node_count(), 10u);
  std::size_t counts = 0;
  // Moves on by one character after each hit and so counts every place where the text occurs. Two
  // are expected even though the run merged nothing.
  for (std::size_t at = out.find(node_count_trace_text); at != std::string::npos;
       at = out.find(node_count_trace_text, at + 1))
    ++counts;
  EXPECT_EQ(counts, 2u);
  EXPECT_NE(out.find(chain_merging_begin_text), std::string::npos);
}

}  // namespace
}  // namespace inferium::transformations
