#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "program_build_models.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using transformations::device_test::constant;
using transformations::device_test::model_of;
using transformations::device_test::out;

constexpr core::element_type f32 = core::element_type_f32;
constexpr core::element_type f16 = core::element_type_f16;
constexpr core::element_type i4 = core::element_type_i4;

// A build context whose group "K" has the one given model.
struct kept_fixture {
  build_testing::chain_model chain;
  layer_cache cache;
  device_program program;
  option_set options = build_testing::make_options();
  program_build_context context{chain.model, cache, program, options};

  explicit kept_fixture(const std::shared_ptr<graph::model>& group_model) {
    context.groups.insert(make_group_entry("K"));
    context.groups.at("K").instance_models.push_back(group_model);
  }
  program_node_set& kept() { return context.groups.at("K").kept_nodes; }
};

TEST(kept_node_collection_test, keeps_constants_of_at_most_ten_elements) {
  struct shape_case {
    core::static_shape shape;
    bool kept;
  };
  const shape_case cases[] = {{{}, true},      {{2, 5}, true}, {{10}, true},    {{1, 1, 10}, true},
                              {{0, 50}, true}, {{11}, false},  {{3, 4}, false}, {{2, 2, 3}, false}};
  graph::node_list constants;
  for (const auto& c : cases) constants.push_back(constant(f32, c.shape, {1}));
  kept_fixture f(model_of(constants, {}));
  collect_small_constants(f.context, "K");
  for (std::size_t i = 0; i < constants.size(); ++i) {
    EXPECT_EQ(f.kept().count(constants[i]), cases[i].kept ? 1u : 0u) << i;
  }
  EXPECT_EQ(f.kept().size(), 5u);
}

TEST(kept_node_collection_test, a_constant_read_twice_is_kept_once_and_entries_stay) {
  auto c = constant(f32, {2}, {1});
  auto stale = constant(f32, {100}, {1});
  kept_fixture f(model_of({c, c}, {}));
  f.kept().insert(stale);
  collect_small_constants(f.context, "K");
  EXPECT_EQ(f.kept().size(), 2u);
  EXPECT_EQ(f.kept().count(c), 1u);
  EXPECT_EQ(f.kept().count(stale), 1u);
}

TEST(kept_node_collection_test, a_model_without_constants_changes_nothing) {
  auto x = transformations::device_test::input(f32, "[2,3]");
  kept_fixture f(model_of({x}, {x}));
  collect_small_constants(f.context, "K");
  collect_pattern_nodes(f.context, "K");
  EXPECT_TRUE(f.kept().empty());
}

TEST(kept_node_collection_test, pattern_nodes_keep_the_scale_of_a_decompression_chain) {
  auto weights = constant(i4, {16, 2}, {3});
  auto scale = constant(f16, {16, 1}, {2});
  auto product =
      ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(weights), f16)), out(scale));
  kept_fixture f(model_of({product}, {}));
  collect_small_constants(f.context, "K");
  EXPECT_TRUE(f.kept().empty());  // both constants are larger than ten elements
  collect_pattern_nodes(f.context, "K");
  EXPECT_EQ(f.kept().size(), 1u);
  EXPECT_EQ(f.kept().count(scale), 1u);
}

TEST(kept_node_collection_test, missing_group_or_model_is_an_error) {
  kept_fixture f(model_of({constant(f32, {1}, {1})}, {}));
  EXPECT_THROW(collect_small_constants(f.context, "missing"), std::out_of_range);
  EXPECT_THROW(collect_pattern_nodes(f.context, "missing"), std::out_of_range);
  f.context.groups.at("K").instance_models.clear();
  EXPECT_THROW(collect_small_constants(f.context, "K"), core::general_error);
  EXPECT_THROW(collect_pattern_nodes(f.context, "K"), core::general_error);
}

}  // namespace
}  // namespace inferium::plugin
