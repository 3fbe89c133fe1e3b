/*
 * Checks the registry's two separate jobs: a stack of context names joined with dots, and lookups
 * between visited nodes and their names in both directions. Every test uses its own registry, so
 * no state carries over.
 */
#include "inferium/ops/framework/visit_context_registry.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::ops {
namespace {

TEST(VisitContextRegistry, NameStackJoinsAndPops) {
  visit_context_registry registry;
  EXPECT_EQ(registry.context_name_joined(), "");
  registry.context_name_stack_push("body");
  EXPECT_EQ(registry.context_name_joined(), "body");
  registry.context_name_stack_push("then");
  registry.context_name_stack_push("x");
  EXPECT_EQ(registry.context_name_joined(), "body.then.x");
  EXPECT_EQ(registry.context_name_stack_pop(), "x");
  EXPECT_EQ(registry.context_name_joined(), "body.then");
  registry.context_name_stack_pop();
  registry.context_name_stack_pop();
  // Three pushes have been matched by three pops, so this one meets an empty stack and must throw.
  EXPECT_THROW(registry.context_name_stack_pop(), core::check_failure_error);
}

TEST(VisitContextRegistry, LaterRegistrationTakesTheNameBothNodesKeepTheirs) {
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1}));
  auto b = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1}));
  a->set_given_name("given_a");
  visit_context_registry registry;
  registry.register_visited_node(a, "shared");
  // From here the two lookups are not inverses: both nodes report "shared", but that name leads
  // only to `b`.
  registry.register_visited_node(b, "shared");
  EXPECT_EQ(registry.find_visited_node("shared"), b);
  EXPECT_EQ(registry.find_visited_node_name(a.get()), "shared");
  EXPECT_EQ(registry.find_visited_node_name(b.get()), "shared");
  // An empty name falls back to the node's given name, which also replaces "shared" as the name
  // recorded for `a`.
  registry.register_visited_node(a, "");
  EXPECT_EQ(registry.find_visited_node("given_a"), a);
  EXPECT_EQ(registry.find_visited_node_name(a.get()), "given_a");
  EXPECT_EQ(registry.find_visited_node("missing"), nullptr);
  EXPECT_EQ(registry.find_visited_node_name(nullptr), "");
}

}  // namespace
}  // namespace inferium::ops
