#include "inferium/plugin/program_build/instance_node_grouping.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "group_chain_fixture.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/program_build/group_name_lookup.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using build_testing::float_constant;
using build_testing::group_fixture;
using build_testing::model_builder;

constexpr core::element_type f16 = core::element_type_f16;

// Instance i: c_i -> a_i (a conversion) -> r_i, with a_i in one op group mapped to a0.
struct weight_instances {
  group_fixture f;
  std::vector<model_builder> builders;
  std::vector<graph::node_ptr> constants;
  weight_instances(std::size_t n, const core::static_shape& shape) : f(n), builders(n) {
    name_group ops;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string s = std::to_string(i);
      auto& m = builders[i];
      constants.push_back(float_constant("c" + s, shape, {static_cast<float>(i)}));
      m.result(m.convert(constants.back(), f16, "a" + s), "r" + s);
      f.set_instance(i, m.build());
      ops.insert("a" + s);
      f.context.name_map["a" + s] = "a0";
    }
    f.entry().op_groups = {ops};
  }
};

TEST(instance_node_grouping_test, weights_of_the_instances_join_the_group_of_the_first) {
  weight_instances w(3, {2, 3});
  group_layer_weights(w.f.context, "K");
  const std::string first = constant_match_key(w.constants[0]);
  ASSERT_EQ(w.f.entry().weight_groups.size(), 1u);
  EXPECT_EQ(w.f.entry().weight_groups[0].size(), 3u);
  for (const auto& c : w.constants) EXPECT_EQ(w.f.context.name_map.at(constant_match_key(c)), first);
  // A second run finds every weight grouped already.
  group_layer_weights(w.f.context, "K");
  EXPECT_EQ(w.f.entry().weight_groups.size(), 1u);
}

TEST(instance_node_grouping_test, layer_weights_need_two_dimensions_or_more_than_ten_elements) {
  const std::pair<core::static_shape, bool> cases[] = {
      {{}, false}, {{10}, false}, {{11}, true}, {{1, 1}, true}, {{2, 3}, true}};
  for (const auto& [shape, weight] : cases) {
    weight_instances w(1, shape);
    group_layer_weights(w.f.context, "K");
    EXPECT_EQ(w.f.entry().weight_groups.size(), weight ? 1u : 0u) << shape.size();
  }
}

TEST(instance_node_grouping_test, a_constant_met_again_counts_as_a_repeat) {
  group_fixture f(2);
  // One constant shared by both instances.
  auto shared = float_constant("shared", {2, 3}, {1.0f});
  std::vector<model_builder> builders(2);
  name_group ops;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string s = std::to_string(i);
    builders[i].result(builders[i].add(builders[i].input("x" + s), shared, "a" + s), "r" + s);
    f.set_instance(i, builders[i].build());
    ops.insert("a" + s);
    f.context.name_map["a" + s] = "a0";
  }
  f.entry().op_groups = {ops};
  group_constants(f.context, "K");
  const std::string key = constant_match_key(shared);
  EXPECT_EQ(f.entry().constant_groups, (name_group_list{{key}}));
  EXPECT_EQ(f.context.constant_repeat_counts.at({"K", key}), 1u);
}

TEST(instance_node_grouping_test, input_conversions_need_one_grouped_reader) {
  group_fixture f(1);
  model_builder m;
  auto x = m.input("x");
  auto once = m.convert(x, f16, "once");
  auto twice = m.convert(x, f16, "twice");
  m.result(m.add(once, twice, "a"), "r1");
  m.result(m.add(twice, twice, "b"), "r2");
  f.set_instance(0, m.build());
  f.entry().op_groups = {{"a"}, {"b"}};
  f.context.name_map["a"] = "a";
  f.context.name_map["b"] = "b";
  group_input_conversions(f.context, "K");
  ASSERT_EQ(f.entry().op_groups.size(), 3u);
  EXPECT_EQ(f.entry().op_groups[2], (name_group{"once"}));
  EXPECT_EQ(f.context.name_map.at("once"), "once");
  EXPECT_EQ(f.context.name_map.count("twice"), 0u);
}

TEST(instance_node_grouping_test, input_fed_ops_of_the_instances_join_one_group) {
  group_fixture f(2);
  std::vector<model_builder> m(2);
  name_group ops;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string s = std::to_string(i);
    auto sample = m[i].constant("sample" + s, f16);
    auto fed = std::make_shared<ops::element_type_conversion_like_op>(m[i].input("x" + s)->output_port(0),
                                                                      sample->output_port(0));
    fed->set_given_name("fed" + s);
    // Fed by an op, not by a graph input: never taken.
    auto inner =
        std::make_shared<ops::element_type_conversion_like_op>(fed->output_port(0), sample->output_port(0));
    inner->set_given_name("inner" + s);
    m[i].result(m[i].add(fed, inner, "a" + s), "r" + s);
    f.set_instance(i, m[i].build());
    ops.insert("a" + s);
    f.context.name_map["a" + s] = "a0";
    f.context.name_map["inner" + s] = "inner0";
  }
  f.entry().op_groups = {ops};
  group_input_fed_ops(f.context, "K");
  ASSERT_EQ(f.entry().op_groups.size(), 2u);
  EXPECT_EQ(f.entry().op_groups[1], (name_group{"fed0", "fed1"}));
  EXPECT_EQ(f.context.name_map.at("fed1"), "fed0");
  EXPECT_EQ(find_group_containing(f.entry().op_groups, "inner1"), nullptr);
}

TEST(instance_node_grouping_test, missing_names_and_lost_representatives_are_errors) {
  weight_instances w(2, {2, 3});
  w.f.context.name_map.erase("a1");
  EXPECT_THROW(group_layer_weights(w.f.context, "K"), std::out_of_range);
  EXPECT_THROW(group_layer_weights(w.f.context, "missing"), std::out_of_range);

  weight_instances v(2, {2, 3});
  name_group_list target;
  // The predicate empties the list before the second weight is looked at.
  int seen = 0;
  const grouping_predicate predicate = [&](const std::shared_ptr<graph::node_base>& node) {
    if (!graph::node_class_test_a(node)) return false;
    if (++seen == 2) target.clear();
    return true;
  };
  EXPECT_GENERAL_ERROR(group_matching_nodes(v.f.context, "K", predicate, target), "is in no name group");
}

}  // namespace
}  // namespace inferium::plugin
