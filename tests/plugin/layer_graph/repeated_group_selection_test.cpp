/*
 * Checks how a group of repeated layers is accepted or dissolved, how its node names are recorded
 * by position, and how listed layers are marked. The models are parallel chains of additions.
 * grouped_blocks merges each chain into one layer and puts all of these in one group, which is the
 * state the tested functions expect. The thresholds come from grouping_run, in the order minimum
 * nodes, minimum repeats and minimum layer size.
 */
#include "inferium/plugin/layer_graph/repeated_group_selection.hpp"

#include <gtest/gtest.h>

#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/layer_merge.hpp"
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"
#include "tests/plugin/layer_graph/repeated_block_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::grouping_run;
using layer_testing::repeated_block_model;

// Merges every block of the model into one layer (the layer of its last node), gives all of them
// one group and returns that group's layers.
layer_set grouped_blocks(grouping_context& context, graph::model& model, std::size_t blocks,
                         std::size_t length) {
  std::map<std::string, graph::node_ptr> by_name;
  for (const auto& node : model.ordered_nodes()) by_name[node->given_name()] = node;
  auto group = std::make_shared<layer_group>();
  layer_set layers;
  for (std::size_t b = 0; b < blocks; ++b) {
    // The length must be at least 1; with 0 the subtraction wraps around and at() throws.
    const layer_ptr last = context.layer_of_node(by_name.at(layer_testing::block_node_name(b, length - 1)));
    last->set_group(group);
    // Written as j + 1 < length to leave out the last node, whose layer does the absorbing. For
    // length 1 nothing is merged.
    for (std::size_t j = 0; j + 1 < length; ++j) {
      const layer_ptr other = context.layer_of_node(by_name.at(layer_testing::block_node_name(b, j)));
      other->set_group(group);
      layer_record_absorb(*last, other);
      // Sets the group again after each merge, so that every absorb starts with both layers in the
      // same group.
      last->set_group(group);
    }
    layers.insert(last);
  }
  return layers;
}

TEST(AcceptLayerGroup, KeepsEnoughLayersOfEnoughMembersAndDissolvesTheRest) {
  struct row {
    std::size_t blocks;
    std::size_t length;
    bool kept;
  };
  // Both limits are 10 and inclusive, as the 10 by 10 row shows. Nine blocks are too few repeats
  // and nine additions too few members; the constants do not count, or 12 by 9 would pass.
  for (const row& r : std::vector<row>{{12, 15, true}, {9, 15, false}, {12, 9, false}, {10, 10, true}}) {
    auto model = repeated_block_model(r.blocks, r.length);
    auto context = grouping_run(model, 0, 10, 10);
    const layer_set layers = grouped_blocks(*context, *model, r.blocks, r.length);
    EXPECT_EQ(accept_layer_group(*context, layers), r.kept) << r.blocks << "x" << r.length;
    for (const layer_ptr& layer : layers) {
      // An accepted group stays on its layers and freezes them; a refused one is taken off and
      // they stay unfrozen.
      EXPECT_EQ(layer->is_frozen(), r.kept);
      EXPECT_EQ(layer->group() != nullptr, r.kept);
    }
  }
}

TEST(AcceptLayerGroup, ALabelledLayerKeepsASmallGroup) {
  // Two layers of one node each miss both limits. A label on one of them is enough to keep and
  // freeze both.
  auto model = repeated_block_model(2, 1);
  auto context = grouping_run(model, 0, 10, 10);
  const layer_set layers = grouped_blocks(*context, *model, 2, 1);
  (*layers.begin())->add_label("L");
  EXPECT_TRUE(accept_layer_group(*context, layers));
  for (const layer_ptr& layer : layers) EXPECT_TRUE(layer->is_frozen());
}

TEST(RecordGroupNames, OneNameSetPerPosition) {
  auto model = repeated_block_model(3, 2);
  auto context = grouping_run(model, 0, 1, 1);
  const layer_set layers = grouped_blocks(*context, *model, 3, 2);
  const auto group = (*layers.begin())->group();
  record_group_names(*context, group, layers);
  ASSERT_EQ(context->group_names().size(), 1u);
  const auto& entry = *context->group_names().begin();
  EXPECT_EQ(entry.first, pointer_address_text(group));
  // Turned into a set because the order of positions is not fixed. The size check on the recorded
  // list makes sure that no duplicate is hidden by this.
  const std::set<std::set<std::string>> positions(entry.second.begin(), entry.second.end());
  EXPECT_EQ(entry.second.size(), 2u);
  EXPECT_EQ(positions, layer_testing::expected_position_names(3, 2));
  // A second record under the same group leaves the entry as it is.
  record_group_names(*context, group, layers);
  EXPECT_EQ(context->group_names().size(), 1u);
}

TEST(RecordGroupNames, LayersThatAreNoRepetitionsAreAnError) {
  // One member of block 0 grew into its layer through another sequence of groups than its
  // counterparts: its position holds one node instead of three.
  auto model = repeated_block_model(3, 3);
  auto context = grouping_run(model, 0, 1, 1);
  const layer_set layers = grouped_blocks(*context, *model, 3, 3);
  const auto group = (*layers.begin())->group();
  std::map<std::string, graph::node_ptr> by_name;
  for (const auto& node : model->ordered_nodes()) by_name[node->given_name()] = node;
  const layer_ptr first = context->layer_of_node(by_name.at(layer_testing::block_node_name(0, 2)));
  // Confirms that the merge took all three additions before the member's group list is altered.
  ASSERT_EQ(first->member_count(), 3u);
  // The extra group makes the list of b0_n0 differ from those of b1_n0 and b2_n0, so they no
  // longer share a position.
  first->groups_of_member(by_name.at(layer_testing::block_node_name(0, 0)))
      .push_back(std::make_shared<layer_group>());
  EXPECT_THROW(record_group_names(*context, group, layers), core::general_error);
  // The error must come before anything is stored under the group.
  EXPECT_TRUE(context->group_names().empty());
}

TEST(MemberPositionHash, CombinesTheGroupListAndTextHashes) {
  // FNV-1a written out here, independent of the engine's helper.
  auto fnv = [](const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Reading the bytes as unsigned keeps values above 127 from being sign-extended before the
    // xor.
    for (unsigned char c : text) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    return h;
  };
  const std::uint64_t offset = 0x9e3779b9ULL;
  // An empty group list hashes to 0, so only the offset is left on that side. The offset is added
  // to each part before the two are combined with xor.
  EXPECT_EQ(member_position_hash({"add f32 ", {}}), (0 + offset) ^ (fnv("add f32 ") + offset));
  auto g = std::make_shared<layer_group>();
  const member_position_key key{"x", {g}};
  EXPECT_EQ(member_position_hash(key), (group_list_hash(key.groups) + offset) ^ (fnv("x") + offset));
  EXPECT_FALSE((member_position_key{"x", {g}} == member_position_key{"x", {}}));
}

TEST(MarkListedLayers, MarksNamedLayersOnlyAndNeverAnEmptyName) {
  auto model = repeated_block_model(3, 1);
  auto context = grouping_run(model, 0, 1, 1);
  // Starts from the current settings, so that only the listed names change.
  grouping_settings settings = context->settings();
  // The third layer has no name and would match the empty entry if names were compared without a
  // check. "KEEPX" shows that a listed name must match in full and not just as a prefix.
  settings.listed_names = {"", "KEEP"};
  context->set_grouping_settings(settings);
  std::vector<layer_ptr> layers = layer_testing::layers_in_order(*context);
  ASSERT_EQ(layers.size(), 3u);
  layers[0]->set_name("KEEP");
  layers[1]->set_name("KEEPX");
  mark_listed_layers(*context);
  EXPECT_TRUE(layers[0]->is_listed());
  EXPECT_FALSE(layers[1]->is_listed());
  EXPECT_FALSE(layers[2]->is_listed());
}

}  // namespace
}  // namespace inferium::transformations
