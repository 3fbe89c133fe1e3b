#include "inferium/plugin/program_build/layer_records.hpp"

#include <gtest/gtest.h>

#include "../../support/temp_directory.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/marking_rules.hpp"
#include "program_build_models.hpp"
#include "tests/plugin/layer_graph/repeated_block_models.hpp"

namespace inferium::plugin {
namespace {

using build_testing::chain_model;
using build_testing::make_options;
using build_testing::strings;

const std::string mode_key(layer_group_mode_option::key);

TEST(layer_records_test, mode_words_select_modes_and_others_give_three) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"NONE", 0},    {"INIT", 1},    {"SIZE", 2}, {"REP", 3}, {"REG", 4},
      {"SUBKIND", 5}, {"RESHAPE", 6}, {"", 3},     {"rep", 3}, {"SIZE ", 3}};
  for (const auto& [text, mode] : cases) {
    auto options = make_options({{mode_key, text}});
    const layer_build_state state{nullptr, nullptr, options};
    EXPECT_EQ(static_cast<int>(read_layer_mode_option(state)), mode) << '"' << text << '"';
  }
}

TEST(layer_records_test, debug_list_items) {
  struct item_case {
    std::string item;
    bool kept;
    std::int32_t kind;
    std::string first;
    std::string second;
  };
  const std::vector<item_case> cases = {
      {"Op:MatMul/GEMM", true, 0, "MatMul", "GEMM"},
      {"P:attn/ATTN", true, 1, "attn", "ATTN"},
      {"Op:a/b/c", true, 0, "a", "b/c"},
      // A '/' before the ':' belongs to the kind word, which is then no kind.
      {"Op/x:first", false, 0, "", ""},
      {"Op:/GEMM", false, 0, "", ""},
      {"Op:MatMul/", false, 0, "", ""},
      {"Q:MatMul/GEMM", false, 0, "", ""},
      {"MatMul/GEMM", false, 0, "", ""},
      {"Op:MatMul", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    debug_list_entry entry;
    ASSERT_EQ(make_debug_list_entry(c.item, entry), c.kept) << c.item;
    if (!c.kept) continue;
    EXPECT_EQ(entry.kind, c.kind) << c.item;
    EXPECT_EQ(entry.target, c.first) << c.item;
    EXPECT_EQ(entry.value, c.second) << c.item;
  }
  const auto entries = parse_debug_list_text("Op:a/b,,bad,P:c/d,");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, debug_list_parameter_kind);
  EXPECT_EQ(entries[1].target, "c");
}

TEST(layer_records_test, preset_name_expands_and_name_lists_split) {
  EXPECT_TRUE(parse_preset_entry_list("").empty());
  const auto preset = parse_preset_entry_list(std::string(layer_group_mode_words[5]));
  // Every item of the preset text is well formed: one entry per ','-separated item.
  const auto items = 1 + std::count(layer_preset_list_text.begin(), layer_preset_list_text.end(), ',');
  EXPECT_EQ(static_cast<long>(preset.size()), items);
  EXPECT_EQ(preset.front().target, "MatMul");
  EXPECT_EQ(parse_preset_entry_list("Op:x/y").size(), 1u);
  EXPECT_EQ(split_name_list("a,,b,"), (strings{"a", "b"}));
  EXPECT_TRUE(split_name_list("").empty());
  EXPECT_TRUE(split_name_list(",,").empty());
}

// The lists write operation types as "Add" or "MatMul"; the op sets register "add" and "matmul".
// The rules handed to the layer passes name the registered types, so that they match the model's
// layers.
TEST(layer_records_test, op_rules_name_the_types_as_the_op_sets_register_them) {
  chain_model chain;
  auto options =
      make_options({{mode_key, "INIT"},
                    {std::string(layer_list_option::key), "Op:Add/L"},
                    {std::string(layer_group_list_option::key), "Op:ADD/N,Op:NonMaxSuppression/S,P:Gelu/G"}});
  const auto state = build_layer_records(chain.model, options);
  ASSERT_EQ(state.graph->label_rules().size(), 1u);
  EXPECT_EQ(state.graph->label_rules()[0].target, "add");
  ASSERT_EQ(state.graph->name_rules().size(), 3u);
  EXPECT_EQ(state.graph->name_rules()[0].target, "add");
  EXPECT_EQ(state.graph->name_rules()[1].target, "non_max_suppression");
  EXPECT_EQ(state.graph->name_rules()[2].target, "Gelu") << "a pattern rule keeps its target";
  transformations::apply_label_rules(*state.graph);
  transformations::apply_name_rules(*state.graph);
  for (const auto& node : chain.model->ordered_nodes()) {
    if (node->given_name() != "a" && node->given_name() != "b" && node->given_name() != "c") continue;
    const auto layer = state.graph->layer_of_node(node);
    EXPECT_EQ(layer->labels(), (std::set<std::string>{"L"})) << node->given_name();
    EXPECT_EQ(layer->name(), "N") << node->given_name();
  }
}

TEST(layer_records_test, preset_op_rules_name_registered_types) {
  chain_model chain;
  auto options = make_options({{mode_key, std::string(layer_group_mode_words[4])}});
  const auto state = build_layer_records(chain.model, options);
  std::set<std::string> targets;
  for (const auto& rule : state.graph->name_rules()) {
    if (rule.kind == debug_list_op_kind) targets.insert(rule.target);
  }
  for (const char* registered :
       {"matmul", "convolution", "softmax", "mvn", "topk", "non_max_suppression", "scatter_update"}) {
    EXPECT_EQ(targets.count(registered), 1u) << registered;
    EXPECT_NE(ops::op_set_by_number(11).find_by_name(registered), nullptr) << registered;
  }
}

TEST(layer_records_test, whole_model_mode_gives_one_record) {
  chain_model chain;
  auto options = make_options({{mode_key, "NONE"}});
  const layer_cache cache = compute_layer_records(chain.model, options);
  EXPECT_EQ(cache.total_value, 1.0f);
  ASSERT_EQ(cache.records.size(), 1u);
  EXPECT_EQ(cache.records[0].layer_op_names, (strings{"a", "b", "c"}));
  EXPECT_EQ(cache.records[0].input_op_names, (strings{"a"}));
  EXPECT_EQ(cache.records[0].output_op_names, (strings{"c"}));
  EXPECT_FALSE(cache.records[0].generated_key);
  EXPECT_TRUE(cache.groups.empty());
}

TEST(layer_records_test, counts_come_from_options_and_the_first_is_at_least_ten) {
  const std::string first(layer_group_target_nodes_option::key);
  const std::string second(layer_group_min_size_option::key);
  const std::string third(layer_group_min_anchor_value_option::key);
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {{"3", 10}, {"10", 10}, {"12", 12}};
  for (const auto& [text, expected] : cases) {
    chain_model chain;
    auto options = make_options({{mode_key, "INIT"},
                                 {first, text},
                                 {second, "7"},
                                 {third, "2"},
                                 {std::string(layer_list_option::key), "Op:a/L"},
                                 {std::string(layer_group_keep_list_option::key), "p,q"}});
    const auto state = build_layer_records(chain.model, options);
    EXPECT_EQ(state.graph->min_nodes(), expected) << text;
    EXPECT_EQ(state.graph->min_repeats(), 7u);
    EXPECT_EQ(state.graph->min_layer_size(), 2u);
    ASSERT_EQ(state.graph->label_rules().size(), 1u);
    EXPECT_EQ(state.graph->label_rules()[0].value, "L");
    EXPECT_EQ(state.graph->listed_names(), (strings{"p", "q"}));
    // The initial layers: one per addition.
    EXPECT_EQ(state.graph->node_count(), 3u);
  }
}

TEST(layer_records_test, chain_merging_mode_merges_down_to_the_first_count) {
  chain_model chain({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11"});
  auto options = make_options({{mode_key, "SIZE"}});
  const layer_cache cache = compute_layer_records(chain.model, options);
  EXPECT_LE(cache.records.size(), 10u);
  std::size_t ops = 0;
  for (const auto& record : cache.records) ops += record.layer_op_names.size();
  EXPECT_EQ(ops, 12u);
}

TEST(layer_records_test, grouping_modes_run_their_sequences) {
  // The sixth mode turns the reshape switch on before its sequence starts.
  for (const auto* word : {"REP", "REG", "SUBKIND", "RESHAPE"}) {
    chain_model chain({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11"});
    auto options = make_options({{mode_key, word}});
    const layer_cache cache = compute_layer_records(chain.model, options);
    EXPECT_LE(cache.records.size(), 10u) << word;
    std::size_t ops = 0;
    for (const auto& record : cache.records) ops += record.layer_op_names.size();
    EXPECT_EQ(ops, 12u) << word;
    EXPECT_EQ(get_subgraph_reshape(options), std::string(word) == "RESHAPE") << word;
  }
}

TEST(layer_records_test, grouping_mode_keeps_twelve_repeated_blocks_as_one_group) {
  auto model = transformations::layer_testing::repeated_block_model(12, 10);
  auto options = make_options({{mode_key, "REP"}});
  const layer_cache cache = compute_layer_records(model, options);
  ASSERT_EQ(cache.records.size(), 12u);
  for (const auto& record : cache.records) EXPECT_EQ(record.layer_op_names.size(), 10u);
  ASSERT_EQ(cache.groups.size(), 1u);
  const name_group_list& positions = cache.groups.begin()->second.op_groups;
  EXPECT_EQ(std::set<name_group>(positions.begin(), positions.end()),
            transformations::layer_testing::expected_position_names(12, 10));
}

TEST(layer_records_test, computed_cache_is_written_to_the_output_path) {
  testing::temp_directory dir;
  const auto path = dir / "out.xml";
  chain_model chain;
  auto options = make_options({{mode_key, "INIT"}, {std::string(layer_cache_output_path_option::key), path}});
  const layer_cache cache = compute_layer_records(chain.model, options);
  ASSERT_EQ(cache.records.size(), 3u);
  const layer_cache back = read_layer_cache_xml(chain.model, path);
  ASSERT_EQ(back.records.size(), 3u);
  EXPECT_EQ(back.total_value, 1.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.records[i].layer_op_names, cache.records[i].layer_op_names);
    EXPECT_EQ(back.records[i].input_op_names, cache.records[i].input_op_names);
    EXPECT_EQ(back.records[i].output_op_names, cache.records[i].output_op_names);
    EXPECT_EQ(back.records[i].layer_value, cache.records[i].layer_value);
  }
}

}  // namespace
}  // namespace inferium::plugin
