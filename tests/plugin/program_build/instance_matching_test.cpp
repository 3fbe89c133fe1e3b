#include <gtest/gtest.h>

#include <stdexcept>

#include "group_chain_fixture.hpp"

namespace inferium::plugin {
namespace {

using build_testing::group_fixture;
using build_testing::model_builder;

// Instance i: x_i, y_i -> a_i = x_i + y_i, b_i = a_i + x_i -> r_i (reads b_i), q_i (reads a_i).
struct two_instances {
  group_fixture f{2};
  std::vector<model_builder> m{2};
  two_instances() {
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string s = std::to_string(i);
      auto x = m[i].input("x" + s);
      auto a = m[i].add(x, m[i].input("y" + s), "a" + s);
      m[i].result(m[i].add(a, x, "b" + s), "r" + s);
      m[i].result(a, "q" + s);
      f.set_instance(i, m[i].build());
      f.context.name_map["a" + s] = "a0";
      f.context.name_map["b" + s] = "b0";
    }
  }
  const graph::node_ptr& matched(const step_node_match_map& matches, std::size_t i, const char* name) {
    return matches.at(make_step_node_key(&f.program.steps[i], m[i][name].get()));
  }
};

TEST(instance_matching_test, inputs_match_by_their_readers_and_results_by_their_producers) {
  two_instances t;
  match_instance_inputs(t.f.context, "K");
  match_instance_results(t.f.context, "K");
  const auto& inputs = t.f.group().input_matches;
  const auto& results = t.f.group().result_matches;
  EXPECT_EQ(inputs.size(), 4u);
  EXPECT_EQ(t.matched(inputs, 1, "x1"), t.m[0]["x0"]);
  EXPECT_EQ(t.matched(inputs, 1, "y1"), t.m[0]["y0"]);
  EXPECT_EQ(t.matched(inputs, 0, "x0"), t.m[0]["x0"]);
  EXPECT_EQ(t.matched(results, 1, "r1"), t.m[0]["r0"]);
  EXPECT_EQ(t.matched(results, 1, "q1"), t.m[0]["q0"]);
}

TEST(instance_matching_test, unknown_readers_and_producers_stop_the_matching) {
  two_instances t;
  t.f.context.name_map.erase("a1");
  EXPECT_THROW(match_instance_inputs(t.f.context, "K"), std::runtime_error);
  EXPECT_THROW(match_instance_results(t.f.context, "K"), std::out_of_range);
  // A reader mapped to another op gives a signature the first instance does not have.
  two_instances u;
  u.f.context.name_map["a1"] = "b0";
  EXPECT_THROW(match_instance_inputs(u.f.context, "K"), std::out_of_range);
  EXPECT_THROW(match_instance_inputs(u.f.context, "missing"), std::out_of_range);
}

}  // namespace
}  // namespace inferium::plugin
