/*
 * Checks how a group's first instance becomes a sub-model and how further instances are bound to
 * it. translate_model_ops turns constants outside kept_nodes into inputs placed after the step
 * inputs and stores their sources in the step. translate_group_instances also handles the other
 * instances: name_map leads from their ops to the first instance's, while input_matches and
 * result_matches give the order of parameters and results. The tests fill these maps by hand
 * before the call.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "group_chain_fixture.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using build_testing::float_constant;
using build_testing::group_fixture;
using build_testing::model_builder;

using position_map = std::map<std::pair<std::string, std::uint64_t>, std::uint64_t>;

graph::node_ptr source_node_of(const program_step& step, std::size_t slot) {
  // This also checks that the slot holds a plain constant: std::get throws for a wrapped
  // expression and at() for a slot past the end.
  return std::get<constant_source>(step.constant_sources.at(slot)->payload).node;
}

// Instance i: a_i = x_i + w_i, b_i = x_i + v_i, c_i joins them -> r_i. The odd instances join
// them the other way round, so that their ops are met in another order.
struct translated_group {
  group_fixture f;
  std::vector<model_builder> m;
  explicit translated_group(std::size_t n) : f(n), m(n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string s = std::to_string(i);
      auto w = float_constant("w" + s, {2, 3}, {static_cast<float>(i)});
      auto v = float_constant("v" + s, {2, 3}, {static_cast<float>(10 + i)});
      auto x = m[i].input("x" + s);
      auto a = m[i].add(x, w, "a" + s);
      auto b = m[i].add(x, v, "b" + s);
      m[i].result(i % 2 == 0 ? m[i].add(a, b, "c" + s) : m[i].add(b, a, "c" + s), "r" + s);
      f.set_instance(i, m[i].build());
      for (const char* op : {"a", "b", "c"}) f.context.name_map[op + s] = op + std::string("0");
    }
  }
};

TEST(group_translation_test, non_kept_constants_become_inputs_and_kept_ones_stay) {
  translated_group t(1);
  // Both constants are fetched before the translation, because it edits the graph itself and a0 no
  // longer reads w afterwards.
  auto w = t.m[0]["a0"]->input_source_node(1);
  auto v = t.m[0]["b0"]->input_source_node(1);
  t.f.group().kept_nodes.insert(v);
  translate_model_ops(t.f.context, t.f.group());
  const sub_model_record& record = t.f.program.sub_models.at("K");
  EXPECT_EQ(record.step_input_count, 1u);
  EXPECT_EQ(record.parameter_count, 2u);
  // Both ops read x, so their port 0 shares position 0, and w takes position 1. Port 1 of b0 has
  // no entry because the kept v stays inside the model.
  EXPECT_EQ(record.input_positions, (position_map{{{"a0", 0}, 0}, {{"a0", 1}, 1}, {{"b0", 0}, 0}}));
  EXPECT_TRUE(graph::node_class_test_b(t.m[0]["a0"]->input_source_node(1)));
  EXPECT_EQ(t.m[0]["b0"]->input_source_node(1), v);
  const program_step& step = t.f.program.steps[0];
  EXPECT_EQ(step.sub_model_name, "K");
  // Once the step names its sub-model, its group key is cleared.
  EXPECT_TRUE(step.group_key.empty());
  ASSERT_EQ(step.constant_sources.size(), 1u);
  EXPECT_EQ(source_node_of(step, 0), w);
  EXPECT_EQ(step.constant_tensors.size(), 1u);
}

TEST(group_translation_test, a_constant_read_twice_gets_two_inputs) {
  group_fixture f(1);
  model_builder m;
  auto c = float_constant("c", {2, 3}, {1.0f});
  m.result(m.add(m.add(m.input("x"), c, "a"), c, "b"), "r");
  f.set_instance(0, m.build());
  translate_model_ops(f.context, f.group());
  // Inputs are counted per read, not per constant node: x plus two reads of c make three
  // parameters and two sources.
  EXPECT_EQ(f.program.sub_models.at("K").parameter_count, 3u);
  EXPECT_EQ(f.program.steps[0].constant_sources.size(), 2u);
}

TEST(group_translation_test, a_graph_input_outside_the_step_is_an_error) {
  group_fixture f(1);
  model_builder m;
  m.result(m.add(m.input("x"), m.input("y"), "a"), "r");
  f.set_instance(0, m.build());
  // The model still has y as a parameter, but the step no longer lists it, so the op that reads y
  // finds no position for it.
  f.program.steps[0].parameters.pop_back();
  EXPECT_GENERAL_ERROR(translate_model_ops(f.context, f.group()), "not an input of the group's first step");
}

TEST(group_translation_test, an_existing_sub_model_is_kept) {
  translated_group t(1);
  // The entry made here acts as a marker. Finding the key present, the translation leaves the
  // record alone but still binds the step to it.
  t.f.program.sub_models["K"].kind = "old";
  translate_model_ops(t.f.context, t.f.group());
  EXPECT_EQ(t.f.program.sub_models.at("K").kind, "old");
  EXPECT_EQ(t.f.program.steps[0].sub_model_name, "K");
}

TEST(group_translation_test, further_instances_bind_their_constants_at_the_first_instance_slots) {
  translated_group t(3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string s = std::to_string(i);
    auto& matches = t.f.group().input_matches;
    // The key joins the step and the node, and the value is the first instance's counterpart. For
    // i = 0 the nodes map to themselves.
    matches[make_step_node_key(&t.f.program.steps[i], t.m[i]["x" + s].get())] = t.m[0]["x0"];
    t.f.group().result_matches[make_step_node_key(&t.f.program.steps[i], t.m[i]["r" + s].get())] =
        t.m[0]["r0"];
  }
  std::vector<graph::node_ptr> w, v;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string s = std::to_string(i);
    w.push_back(t.m[i]["a" + s]->input_source_node(1));
    v.push_back(t.m[i]["b" + s]->input_source_node(1));
  }
  translate_group_instances(t.f.context, "K");
  const sub_model_record& record = t.f.program.sub_models.at("K");
  // Positions count the step inputs too, so these are subtracted to get the slot: position 1
  // behind one step input is slot 0. Reading them from the record avoids assuming which constant
  // came first.
  const std::uint64_t w_slot = record.input_positions.at({"a0", 1}) - record.step_input_count;
  const std::uint64_t v_slot = record.input_positions.at({"b0", 1}) - record.step_input_count;
  for (std::size_t i = 0; i < 3; ++i) {
    const program_step& step = t.f.program.steps[i];
    EXPECT_EQ(step.sub_model_name, "K");
    ASSERT_EQ(step.constant_sources.size(), 2u);
    // Instance 1 joins b1 before a1. Handing out slots in visiting order could swap its constants,
    // so the slot has to come from the matching op and port of the first instance.
    EXPECT_EQ(source_node_of(step, w_slot), w[i]) << i;
    EXPECT_EQ(source_node_of(step, v_slot), v[i]) << i;
    EXPECT_EQ(step.parameters, (program_node_list{t.m[i]["x" + std::to_string(i)]}));
  }
}

TEST(group_translation_test, a_further_instance_without_all_results_keeps_the_length) {
  group_fixture f(2);
  std::vector<model_builder> m(2);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string s = std::to_string(i);
    auto a = m[i].add(m[i].input("x" + s), m[i].input("y" + s), "a" + s);
    m[i].result(a, "p" + s);
    m[i].result(m[i].add(a, a, "b" + s), "q" + s);
    f.set_instance(i, m[i].build());
    f.context.name_map["a" + s] = "a0";
    f.context.name_map["b" + s] = "b0";
    for (const char* name : {"x", "y"}) {
      f.group().input_matches[make_step_node_key(&f.program.steps[i], m[i][name + s].get())] =
          m[0][name + std::string("0")];
    }
  }
  // Only the second result of the further instance has a match: the first position stays empty
  // and the second is still filled.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string s = std::to_string(i);
    // For the further instance, p1 is matched to x0, which is not a result of the first instance.
    // Position 0 thus stays null, while q1 must still land at position 1 and not move up.
    f.group().result_matches[make_step_node_key(&f.program.steps[i], m[i]["p" + s].get())] =
        i == 0 ? m[0]["p0"] : m[0]["x0"];
    f.group().result_matches[make_step_node_key(&f.program.steps[i], m[i]["q" + s].get())] = m[0]["q0"];
  }
  translate_group_instances(f.context, "K");
  const program_step& further = f.program.steps[1];
  ASSERT_EQ(further.results.size(), 2u);
  EXPECT_EQ(further.results[0], nullptr);
  EXPECT_EQ(further.results[1], m[1]["q1"]);
  // A missing input match of the further instance is std::out_of_range.
  group_fixture g(2);
  std::vector<model_builder> n(2);
  for (std::size_t i = 0; i < 2; ++i) {
    n[i].result(n[i].add(n[i].input("x"), n[i].input("y"), "a"), "r");
    g.set_instance(i, n[i].build());
  }
  EXPECT_THROW(translate_group_instances(g.context, "K"), std::out_of_range);
}

}  // namespace
}  // namespace inferium::plugin
