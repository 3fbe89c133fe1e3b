/*
 * Checks the helpers that build a program from graph nodes: hashing a step and node pair, putting
 * an instance's nodes into a reference's order, sorting by name, finding result consumers,
 * replacing layer inputs and tracing a node. The reorder tests share a fixture in which match()
 * fills the map that reorder_by_matches() reads, so matches are recorded before the reorder call.
 * The other tests build small nodes on the spot and compare against values worked out by hand or
 * by a second hash implementation. The trace test changes the verbosity level and puts it back at
 * its end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

// Independent FNV-1a over the eight little-endian bytes of a word.
std::uint64_t reference_fnv(std::uint64_t word) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) {
    // Shifting picks the lowest byte first on any host, and the xor must come before the multiply:
    // the other order is FNV-1, which gives different hashes.
    h ^= (word >> (8 * i)) & 0xff;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::shared_ptr<graph::node_base> named(const std::string& name) {
  auto node = std::make_shared<graph::graph_input_node>();
  node->set_given_name(name);
  return node;
}

TEST(shared_functions_test, key_hash_matches_reference_and_is_ordered) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 0}, {1, 2}, {2, 1}, {0x1234, ~0ULL}};
  for (const auto& [a, b] : cases) {
    // The one-bit shift makes the order of the pair count. A plain xor would give (1, 2) and (2,
    // 1) the same hash and would cancel to zero for (0, 0).
    EXPECT_EQ(step_node_key_hash(a, b), reference_fnv(a) ^ (reference_fnv(b) << 1));
  }
  EXPECT_NE(step_node_key_hash(1, 2), step_node_key_hash(2, 1));
}

class reorder_fixture : public ::testing::Test {
 protected:
  program_step step;
  program_node_list reference{named("r0"), named("r1"), named("r2")};
  program_node_list instance{named("i0"), named("i1"), named("i2")};
  step_node_match_map matches;
  void match(std::size_t i, const std::shared_ptr<graph::node_base>& r) {
    // The key joins the address of this step with the raw node pointer, so the reorder call has to
    // be given the same step object and the same nodes.
    matches[make_step_node_key(&step, instance[i].get())] = r;
  }
};

TEST_F(reorder_fixture, instance_takes_reference_order) {
  // i0 stands for r2, i1 for r0 and i2 for r1, so slots r0, r1, r2 receive i1, i2, i0.
  match(0, reference[2]);
  match(1, reference[0]);
  match(2, reference[1]);
  const auto before = instance;
  reorder_by_matches(step, reference, instance, matches, true);
  EXPECT_EQ(instance, (program_node_list{before[1], before[2], before[0]}));
}

TEST_F(reorder_fixture, non_strict_keeps_later_matches) {
  // i0 and i2 both claim r0 and nobody claims r1. Strict mode throws; otherwise i0 keeps slot 0,
  // i2 is dropped and slot 1 stays null.
  match(0, reference[0]);
  match(1, reference[2]);
  match(2, reference[0]);
  const auto before = instance;
  auto strict_copy = instance;
  EXPECT_THROW(reorder_by_matches(step, reference, strict_copy, matches, true), std::exception);
  reorder_by_matches(step, reference, instance, matches, false);
  EXPECT_EQ(instance, (program_node_list{before[0], nullptr, before[1]}));
}

TEST_F(reorder_fixture, missing_pair_is_out_of_range) {
  // i1 and i2 have no entry at all, which throws even in non-strict mode.
  match(0, reference[0]);
  EXPECT_THROW(reorder_by_matches(step, reference, instance, matches, false), std::out_of_range);
}

TEST(shared_functions_test, name_order_and_duplicates) {
  auto a = named("a");
  auto b = named("b");
  EXPECT_TRUE(node_name_less(a, b));
  EXPECT_FALSE(node_name_less(b, a));
  EXPECT_THROW(node_name_less(a, named("a")), std::exception);

  program_node_list nodes{named("c"), a, b};
  sort_nodes_by_name(nodes);
  EXPECT_EQ(nodes[0]->given_name(), "a");
  EXPECT_EQ(nodes[1]->given_name(), "b");
  EXPECT_EQ(nodes[2]->given_name(), "c");
  program_node_list single{a};
  EXPECT_NO_THROW(sort_nodes_by_name(single));
  program_node_list twins{named("x"), b, named("x")};
  EXPECT_THROW(sort_nodes_by_name(twins), std::exception);
}

TEST(shared_functions_test, feeds_result_looks_at_every_consumer) {
  auto unused = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  EXPECT_FALSE(feeds_result(*unused));
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto result = graph::make_result_node(input->output_port(0));
  EXPECT_TRUE(feeds_result(*input));
  EXPECT_FALSE(feeds_result(*result));
}

TEST(shared_functions_test, layer_input_replacement_is_made_once_per_port) {
  auto source = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  auto known = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto value = testing::host_tensor<float>(core::element_type_f32, core::static_shape{2}, {1.5f, -2.0f});
  // A port that carries both value tensors is replaced by a constant, one without them by a new
  // graph input.
  known->output_port(0).descriptor().set_value_tensor_1(value);
  known->output_port(0).descriptor().set_value_tensor_2(value);

  layer_input_replacements table;
  const auto input = make_layer_input_replacement(table, source->output_port(0));
  ASSERT_TRUE(node_class_test_b(input));
  EXPECT_NE(input, source);
  EXPECT_EQ(input->output_port(0).element_type(), core::element_type_f32);
  EXPECT_EQ(input->output_port(0).partial_shape(), core::partial_shape_from_text("[2,3]"));
  EXPECT_EQ(make_layer_input_replacement(table, source->output_port(0)), input);

  const auto constant = make_layer_input_replacement(table, known->output_port(0));
  ASSERT_NE(std::dynamic_pointer_cast<graph::constant_node>(constant), nullptr);
  EXPECT_EQ(make_layer_input_replacement(table, known->output_port(0)), constant);
  EXPECT_EQ(table.size(), 2u);
}

TEST(shared_functions_test, node_trace_line_is_written_only_at_its_level) {
  auto node = named("traced");
  const int level = verbosity_level();
  // The line has level 4: verbosity 2 must hold it back and 5 must let it through.
  for (const int at : {2, 5}) {
    set_verbosity_level(at);
    ::testing::internal::CaptureStdout();
    trace_node_between_texts(4, "before <", *node, "> after");
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (at < 4) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find("before <"), std::string::npos) << out;
      EXPECT_NE(out.find("traced"), std::string::npos) << out;
      EXPECT_NE(out.find("> after\n"), std::string::npos) << out;
    }
  }
  set_verbosity_level(level);
}

}  // namespace
}  // namespace inferium::plugin
