/*
 * Checks how build_group_models sorts keyed program steps into groups for the two chain kinds. The
 * fixture writes group keys into the layer records, makes the steps from them and builds a context
 * over its own cache and program. With chain_a_kind, steps of equal key share a group and the
 * cache's op groups fill the name map. With chain_b_kind, each keyed step gets a group of its own
 * under a counted key and the name map stays empty.
 */
#include "inferium/plugin/program_build/group_models.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "inferium/plugin/program_build/program_steps_from_layers.hpp"
#include "program_build_models.hpp"

namespace inferium::plugin {
namespace {

using build_testing::chain_model;
using build_testing::strings;

// The chain cut into three steps; `keys` gives each record's group key.
struct grouped_fixture {
  chain_model chain;
  layer_cache cache;
  device_program program;
  option_set options = build_testing::make_options();
  std::unique_ptr<program_build_context> context;

  explicit grouped_fixture(const strings& keys) {
    cache = build_testing::one_layer_per_op({"a", "b", "c"});
    // The keys are set before the steps are made from the records. There is one record per op, so
    // at most three keys may be given.
    for (std::size_t i = 0; i < keys.size(); ++i) cache.records[i].group_key = keys[i];
    context = std::make_unique<program_build_context>(chain.model, cache, program, options);
    make_program_steps_from_layers(*context);
  }
};

std::string model_name_of(const grouped_fixture& f, const std::string& key, int counter) {
  return f.chain.model->name() + "_" + key + group_counter_suffix + std::to_string(counter);
}

TEST(group_models_test, steps_without_keys_form_no_group) {
  grouped_fixture f({"", "", ""});
  // The old entry shows that the list is replaced and not appended to, even when no group is
  // found.
  std::vector<std::string> keys{"stale"};
  build_group_models(*f.context, keys, chain_b_kind);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(f.context->groups.empty());
  EXPECT_EQ(f.context->chain_kind, chain_b_kind);
}

TEST(group_models_test, first_chain_groups_by_key_and_maps_names) {
  grouped_fixture f({"K", "K", "K"});
  f.cache.groups["K"].op_groups = {{"a", "b", "c"}, {"x"}};
  std::vector<std::string> keys;
  build_group_models(*f.context, keys, chain_a_kind);
  EXPECT_EQ(keys, (strings{"K"}));
  const program_group& group = f.context->groups.at("K");
  ASSERT_EQ(group.steps.size(), 3u);
  ASSERT_EQ(group.instance_models.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Groups hold the addresses of the program's own steps, so the step list must not be
    // reallocated while groups are in use.
    EXPECT_EQ(group.steps[i], &f.program.steps[i]);
    EXPECT_EQ(group.instance_models[i]->name(), model_name_of(f, "K", i));
    EXPECT_EQ(group.instance_models[i]->parameters().size(), 1u);
    EXPECT_EQ(group.instance_models[i]->results().size(), 1u);
    EXPECT_EQ(f.program.steps[i].group_key, "K");
  }
  // The first model holds x and a: every name of a's group stands for a, x for itself.
  EXPECT_EQ(f.context->name_map.size(), 4u);
  for (const auto* name : {"a", "b", "c"}) EXPECT_EQ(f.context->name_map.at(name), "a");
  EXPECT_EQ(f.context->name_map.at("x"), "x");
  EXPECT_EQ(f.context->name_map.max_load_factor(), 1.0f);
}

TEST(group_models_test, second_chain_gives_each_step_its_own_group) {
  // The step without a key takes no number: the counter runs over keyed steps, so the third step
  // becomes number 1, not 2. Model names are built from the plain key and the counter.
  grouped_fixture f({"K", "", "K"});
  std::vector<std::string> keys;
  build_group_models(*f.context, keys, chain_b_kind);
  const std::string k0 = std::string("K") + group_counter_suffix + "0";
  const std::string k1 = std::string("K") + group_counter_suffix + "1";
  EXPECT_EQ(keys, (strings{k0, k1}));
  EXPECT_EQ(f.context->groups.at(k0).steps, (std::vector<program_step*>{&f.program.steps[0]}));
  EXPECT_EQ(f.context->groups.at(k1).steps, (std::vector<program_step*>{&f.program.steps[2]}));
  EXPECT_EQ(f.program.steps[0].group_key, k0);
  EXPECT_EQ(f.program.steps[1].group_key, "");
  EXPECT_EQ(f.program.steps[2].group_key, k1);
  EXPECT_EQ(f.context->groups.at(k1).instance_models[0]->name(), model_name_of(f, "K", 1));
  EXPECT_TRUE(f.context->name_map.empty());
}

TEST(group_models_test, first_chain_key_without_cache_entry_is_out_of_range) {
  grouped_fixture f({"K", "L", ""});
  // Only K gets a cache entry, so the lookup fails at L, and the message has to name that key in
  // quotes.
  f.cache.groups["K"].op_groups = {{"a"}};
  std::vector<std::string> keys;
  try {
    build_group_models(*f.context, keys, chain_a_kind);
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("\"L\""), std::string::npos) << e.what();
  }
}

TEST(group_models_test, new_group_entry_is_empty_with_small_tables) {
  const auto entry = make_group_entry("G");
  EXPECT_EQ(entry.first, "G");
  EXPECT_TRUE(entry.second.instance_models.empty());
  EXPECT_TRUE(entry.second.steps.empty());
  EXPECT_TRUE(entry.second.kept_nodes.empty());
  EXPECT_TRUE(entry.second.input_matches.empty());
  // Standard libraries may round a requested bucket count up, so the test asks for at least 8 and
  // not for an exact number.
  EXPECT_GE(entry.second.input_matches.bucket_count(), 8u);
  EXPECT_GE(entry.second.result_matches.bucket_count(), 8u);
  EXPECT_EQ(entry.second.result_matches.max_load_factor(), 1.0f);
}

}  // namespace
}  // namespace inferium::plugin
