/*
 * Checks which constants classify_group_constants puts into a group's kept_nodes, to stay inside
 * the shared sub-model, and which it leaves out to be fed per instance. The tests give each
 * instance a small model through group_fixture, describe the groups in the cache entry by
 * constant_match_key, run the classification and look the constants up by node pointer. Weight
 * groups are judged by type, size and equality, constant groups by their member count. A group
 * with a single instance goes by size alone.
 */
#include "inferium/plugin/program_build/group_constant_classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "group_chain_fixture.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "program_build_test_support.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using build_testing::group_fixture;
using transformations::device_test::model_of;

constexpr core::element_type i32 = core::element_type_i32;

// Two instances, each with one constant; the two constants form one weight group.
struct pair_case {
  const char* what;
  // Called with instance number 0 and then 1, so a row can give both instances the same values or
  // make them differ.
  std::function<graph::node_ptr(int)> make;
  bool kept;
};

graph::node_ptr named(graph::node_ptr node, int i) {
  node->set_given_name("c" + std::to_string(i));
  return node;
}

TEST(group_constant_classification_test, sharable_groups_are_kept_and_others_are_fed_per_instance) {
  // NaN compares unequal to itself, so two instances holding the same NaN do not count as equal
  // and the constant is fed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<pair_case> cases = {
      {"equal one-element f32",
       [](int i) { return build_testing::float_constant("c" + std::to_string(i), {1}, {3.0f}); }, true},
      {"equal two-element f32",
       [](int i) {
         // Equal values are not enough for f32: with two elements the constant is already fed per
         // instance, while the i32 row below is kept with four.
         return build_testing::float_constant("c" + std::to_string(i), {2}, {3.0f, 1.0f});
       },
       false},
      {"+0 and -0",
       [](int i) {
         // The two zeros differ in their sign bit but compare equal, so this row pins the
         // comparison to values and not to bytes.
         return build_testing::float_constant("c" + std::to_string(i), {}, {i == 0 ? 0.0f : -0.0f});
       },
       true},
      {"NaN", [nan](int i) { return build_testing::float_constant("c" + std::to_string(i), {1}, {nan}); },
       false},
      {"equal i32 [4]",
       [](int i) {
         return named(graph::make_constant_node_from_values<std::int32_t>(i32, {4}, {1, 2, 3, 4}), i);
       },
       true},
      {"differing i32 [4]",
       [](int i) {
         return named(graph::make_constant_node_from_values<std::int32_t>(i32, {4}, {1, 2, 3, 4 + i}), i);
       },
       false},
      {"equal i32 [16]",
       [](int i) {
         // Equal values again, but sixteen elements are too many to keep. Together with the
         // four-element row this places the i32 limit somewhere from 4 up to 15.
         return named(
             graph::make_constant_node_from_values<std::int32_t>(i32, {16}, std::vector<std::int32_t>(16, 7)),
             i);
       },
       false},
      {"equal booleans",
       [](int i) {
         return named(
             graph::make_constant_node_from_values<std::int32_t>(core::element_type_boolean, {3}, {1, 0, 2}),
             i);
       },
       true},
      {"differing booleans",
       [](int i) {
         // The instances hold {1, 0, 0} and {1, 0, 1}, so only the last element tells them apart.
         return named(
             graph::make_constant_node_from_values<std::int32_t>(core::element_type_boolean, {3}, {1, 0, i}),
             i);
       },
       false},
  };
  for (const auto& c : cases) {
    // A new fixture per row keeps the kept_nodes of one case from showing up in the next.
    group_fixture f(2);
    std::vector<graph::node_ptr> constants;
    name_group weights;
    for (int i = 0; i < 2; ++i) {
      constants.push_back(c.make(i));
      f.set_instance(static_cast<std::size_t>(i), model_of({constants.back()}, {}));
      weights.insert(constant_match_key(constants.back()));
    }
    f.entry().weight_groups = {weights};
    classify_group_constants(f.context, "K");
    for (const auto& constant : constants) {
      EXPECT_EQ(f.group().kept_nodes.count(constant), c.kept ? 1u : 0u) << c.what;
    }
  }
}

TEST(group_constant_classification_test, eight_bit_constants_cannot_be_compared) {
  group_fixture f(2);
  name_group weights;
  for (int i = 0; i < 2; ++i) {
    // Both instances hold the same four values, so the error comes from the element type and not
    // from a difference.
    auto c = named(
        graph::make_constant_node_from_values<std::int32_t>(core::element_type_i8, {4}, {1, 2, 3, 4}), i);
    f.set_instance(static_cast<std::size_t>(i), model_of({c}, {}));
    weights.insert(constant_match_key(c));
  }
  f.entry().weight_groups = {weights};
  EXPECT_GENERAL_ERROR(classify_group_constants(f.context, "K"), "cannot be compared");
}

TEST(group_constant_classification_test, constant_groups_of_one_member_are_kept_and_empty_ones_fail) {
  group_fixture f(2);
  std::vector<graph::node_ptr> constants;
  for (int i = 0; i < 2; ++i) {
    // Large and different: only the one-member rule can keep them.
    constants.push_back(
        build_testing::float_constant("c" + std::to_string(i), {4, 4}, {static_cast<float>(i)}));
    f.set_instance(static_cast<std::size_t>(i), model_of({constants.back()}, {}));
  }
  // Only the second constant is listed. The first belongs to no group and must stay out of
  // kept_nodes.
  f.entry().constant_groups = {{constant_match_key(constants[1])}};
  classify_group_constants(f.context, "K");
  EXPECT_EQ(f.group().kept_nodes.count(constants[1]), 1u);
  EXPECT_EQ(f.group().kept_nodes.count(constants[0]), 0u);

  // The valid group stays in front, so the empty one must be noticed even when it is not the first
  // in the list.
  f.entry().constant_groups.push_back({});
  EXPECT_GENERAL_ERROR(classify_group_constants(f.context, "K"), "has no member");
  // A key that belongs to no instance constant fails in the lookup with std::out_of_range, not
  // with the general error used for an empty group.
  f.entry().constant_groups = {{"unknown key"}};
  EXPECT_THROW(classify_group_constants(f.context, "K"), std::out_of_range);
  EXPECT_THROW(classify_group_constants(f.context, "missing"), std::out_of_range);
}

TEST(group_constant_classification_test, one_instance_keeps_its_small_constants_without_comparing) {
  group_fixture f(1);
  // Three f32 elements are kept here although two are too many when two instances are compared.
  // The limit for one instance lies between these 3 and the 11 below.
  auto small = build_testing::float_constant("small", {3}, {1.0f});
  auto large = build_testing::float_constant("large", {11}, {1.0f});
  f.set_instance(0, model_of({small, large}, {}));
  // Groups that would fail if they were looked at.
  f.entry().constant_groups = {{}};
  classify_group_constants(f.context, "K");
  EXPECT_EQ(f.group().kept_nodes.count(small), 1u);
  EXPECT_EQ(f.group().kept_nodes.count(large), 0u);
}

}  // namespace
}  // namespace inferium::plugin
