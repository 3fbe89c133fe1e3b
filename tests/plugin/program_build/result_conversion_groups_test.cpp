/*
 * Checks that conversions standing between a grouped op and a model result are taken into a group
 * of their own. The fixture fills both places that absorb_result_conversions works with: the
 * instance models and name map in the context, and the op groups in the cache. The tests then look
 * for a new op group in the cache and for name-map entries that lead to one shared name, or for
 * neither when a conversion does not qualify.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "program_build_models.hpp"

namespace inferium::plugin {
namespace {

using build_testing::model_builder;
using build_testing::strings;

constexpr core::element_type f16 = core::element_type_f16;

// Group "K" with instance models built by `make(i)`; op group {a0, a1, ...} with every a_i mapped
// to a0.
struct conversion_fixture {
  build_testing::chain_model chain;
  layer_cache cache;
  device_program program;
  option_set options = build_testing::make_options();
  // Declared after chain, cache, program and options, because members are initialised in
  // declaration order and the context is built from those four. The chain model only completes the
  // context; the conversions are in the instance models.
  program_build_context context{chain.model, cache, program, options};
  std::vector<model_builder> builders;

  template <typename Make>
  conversion_fixture(int n, Make make) {
    context.groups.insert(make_group_entry("K"));
    name_group grouped;
    builders.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const std::string a = "a" + std::to_string(i);
      make(builders[static_cast<std::size_t>(i)], std::to_string(i));
      context.groups.at("K").instance_models.push_back(builders[static_cast<std::size_t>(i)].build());
      grouped.insert(a);
      // For n = 3 this maps a0, a1 and a2 to a0, and the cache receives the single op group {a0,
      // a1, a2}.
      context.name_map[a] = "a0";
    }
    cache.groups["K"].op_groups = {grouped};
  }
  name_group_list& op_groups() { return cache.groups.at("K").op_groups; }
};

// x -> a -> convert -> result.
void converted_result(model_builder& m, const std::string& i) {
  auto a = m.add(m.input("x" + i), m.input("y" + i), "a" + i);
  m.result(m.convert(a, f16, "cv" + i), "r" + i);
}

TEST(result_conversion_groups_test, three_instances_form_one_group_mapped_to_the_first) {
  conversion_fixture f(3, converted_result);
  absorb_result_conversions(f.context, "K");
  ASSERT_EQ(f.op_groups().size(), 2u);
  // The conversions follow ops that are already in one group, so they form one group too. cv0,
  // from the first instance, is the name they map to.
  EXPECT_EQ(f.op_groups()[1], (name_group{"cv0", "cv1", "cv2"}));
  for (const char* name : {"cv0", "cv1", "cv2"}) EXPECT_EQ(f.context.name_map.at(name), "cv0");
}

TEST(result_conversion_groups_test, two_conversions_of_one_output_join_one_group) {
  conversion_fixture f(1, [](model_builder& m, const std::string& i) {
    auto a = m.add(m.input("x"), m.input("y"), "a" + i);
    m.result(m.convert(a, f16, "p"), "rp");
    m.result(m.convert(a, f16, "q"), "rq");
  });
  absorb_result_conversions(f.context, "K");
  ASSERT_EQ(f.op_groups().size(), 2u);
  EXPECT_EQ(f.op_groups()[1], (name_group{"p", "q"}));
  // Compares the two entries with each other, so the test does not depend on whether p or q
  // becomes the shared name.
  EXPECT_EQ(f.context.name_map.at("q"), f.context.name_map.at("p"));
}

TEST(result_conversion_groups_test, other_conversions_are_left_alone) {
  conversion_fixture f(1, [](model_builder& m, const std::string& i) {
    auto a = m.add(m.input("x"), m.input("y"), "a" + i);
    // Two consumers: a result and another op.
    auto shared = m.convert(a, f16, "shared");
    m.result(shared, "r1");
    m.result(m.add(shared, shared, "more"), "r2");
    // Reads an ungrouped op.
    m.result(m.convert(m.add(a, a, "free"), f16, "after_free"), "r3");
    // Already grouped.
    m.result(m.convert(a, f16, "grouped"), "r4");
  });
  // Has to be in place before the call. The expected size of 2 is the fixture's group plus this
  // one, which means nothing was added.
  f.op_groups().push_back({"grouped"});
  absorb_result_conversions(f.context, "K");
  EXPECT_EQ(f.op_groups().size(), 2u);
  EXPECT_EQ(f.context.name_map.count("shared"), 0u);
  EXPECT_EQ(f.context.name_map.count("after_free"), 0u);
  // This name was put into an op group but not into the name map, so a count of 0 shows that the
  // call did not map it.
  EXPECT_EQ(f.context.name_map.count("grouped"), 0u);
}

TEST(result_conversion_groups_test, missing_keys_and_names_are_out_of_range) {
  conversion_fixture f(1, converted_result);
  EXPECT_THROW(absorb_result_conversions(f.context, "missing"), std::out_of_range);
  // a0 is still listed in the op group, but the name it maps to can no longer be found.
  f.context.name_map.erase("a0");
  EXPECT_THROW(absorb_result_conversions(f.context, "K"), std::out_of_range);
  f.cache.groups.clear();
  EXPECT_THROW(absorb_result_conversions(f.context, "K"), std::out_of_range);
}

}  // namespace
}  // namespace inferium::plugin
