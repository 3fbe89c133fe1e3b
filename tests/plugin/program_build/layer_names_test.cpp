#include <gtest/gtest.h>

#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/layer_names.hpp"

namespace inferium::plugin {
namespace {

option_set make_options(bool names_on) {
  auto registry = std::make_shared<option_registry>();
  register_program_options(*registry);
  option_set set(registry);
  if (names_on) {
    set.apply_string_map({{std::string(pre_build_stage_option::key), "YES"}}, option_mode::compile_time);
  }
  return set;
}

TEST(layer_names_test, names_count_up_with_three_digits_at_least) {
  const auto options = make_options(false);
  layer_name_generator generator(nullptr, options);
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "000"}, {1, "001"}, {7, "007"}, {99, "099"}, {999, "999"}, {1000, "1000"}, {1234, "1234"}};
  for (const auto& [counter, digits] : cases) {
    generator.counter = counter;
    EXPECT_EQ(next_unique_record_name(generator), std::string(generated_layer_name_prefix) + digits);
    EXPECT_EQ(generator.counter, counter + 1);
  }
}

TEST(layer_names_test, used_name_fails_after_the_counter_advanced) {
  const auto options = make_options(false);
  layer_name_generator generator(nullptr, options);
  generator.used_names.insert(std::string(generated_layer_name_prefix) + "001");
  EXPECT_NO_THROW(next_unique_record_name(generator));
  EXPECT_ANY_THROW(next_unique_record_name(generator));
  EXPECT_EQ(generator.counter, 2u);
}

TEST(layer_names_test, unnamed_records_get_keys_and_single_name_groups) {
  const auto options = make_options(true);
  layer_name_generator generator(nullptr, options);
  layer_cache cache;
  cache.records.resize(3);
  cache.records[0].layer_op_names = {"b", "a"};
  cache.records[1].group_key = "named";
  cache.records[2].layer_op_names = {"c"};
  assign_generated_layer_names(cache, generator);
  const std::string p = generated_layer_name_prefix;
  EXPECT_EQ(cache.records[0].group_key, p + "000");
  EXPECT_TRUE(cache.records[0].generated_key);
  EXPECT_EQ(cache.records[1].group_key, "named");
  EXPECT_FALSE(cache.records[1].generated_key);
  EXPECT_EQ(cache.records[2].group_key, p + "001");
  ASSERT_EQ(cache.groups.size(), 2u);
  EXPECT_EQ(cache.groups.at(p + "000").op_groups, (name_group_list{{"b"}, {"a"}}));
  EXPECT_EQ(cache.groups.at(p + "001").op_groups, (name_group_list{{"c"}}));
  EXPECT_EQ(generator.used_names, (std::set<std::string>{"named"}));
}

TEST(layer_names_test, switch_off_leaves_records_alone) {
  const auto options = make_options(false);
  layer_name_generator generator(nullptr, options);
  layer_cache cache;
  cache.records.resize(1);
  assign_generated_layer_names(cache, generator);
  EXPECT_TRUE(cache.records[0].group_key.empty());
  EXPECT_TRUE(cache.groups.empty());
  EXPECT_EQ(model_dump_option_key().size(), 14u);
}

}  // namespace
}  // namespace inferium::plugin
