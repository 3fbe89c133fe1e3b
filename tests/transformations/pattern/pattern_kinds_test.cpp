/*
 * Matches free-input, alternatives and optional patterns against small hand-built graphs through a
 * match_context. Each test builds graph values, puts a pattern over them, asks the context for a
 * verdict and then reads the bindings from pattern_map. Bindings are compared by node address, so
 * the graph nodes stay held in locals while the context is inspected. Failing cases matter as much
 * as matching ones here: a pattern that gives up partway must take back what its children had
 * already bound.
 */
#include "inferium/transformations/pattern/pattern_kinds.hpp"

#include <gtest/gtest.h>

#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

type_list plain_types() { return {testing::rewrite_plain_record()}; }

TEST(FreeInputPattern, OneFreeInputAtTwoPlacesNeedsOneValue) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  auto y = make_input(core::partial_shape_from_lengths({2}));
  auto split = testing::make_op({x->output_port(0)}, 2);
  auto free = make_free_input_pattern();
  // The one output of free feeds both inputs, so the second visit has to meet the value bound by
  // the first. Node and output index both count, which is why outputs 0 and 1 of split do not
  // agree.
  auto root = make_op_kind_pattern_node(plain_types(), {}, {free->output_port(0), free->output_port(0)});
  match_context context(root);
  struct row {
    graph::node_ptr graph_node;
    bool expected;
  };
  const row rows[] = {
      {make_op({x->output_port(0), x->output_port(0)}), true},
      {make_op({x->output_port(0), y->output_port(0)}), false},
      {make_op({split->output_port(0), split->output_port(1)}), false},  // same node, other index
  };
  for (const row &r : rows) {
    EXPECT_EQ(context.match(r.graph_node->output_port(0)), r.expected) << (&r - rows);
    if (r.expected) {
      EXPECT_EQ(context.pattern_map().at(free).node(), x.get());
    }
  }
}

TEST(FreeInputPattern, FailuresLeaveNothingInTheContext) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}), core::element_type_i32);
  // x is i32, so the element type predicate is what turns it down; a plain free input would accept
  // it.
  const auto rejecting =
      make_free_input_pattern_with_predicate(output_predicate_element_type(core::element_type_f32));
  // A wrapped op-kind pattern that the graph input does not match.
  const auto wrapping = std::make_shared<free_input_pattern>(
      free_input_default_element_type, free_input_default_shape(), value_predicate(),
      graph::output_port_list{make_op_kind_pattern_node(plain_types(), {}, {})->output_port(0)});
  for (const graph::node_ptr &pattern : {graph::node_ptr(rejecting), graph::node_ptr(wrapping)}) {
    match_context context(pattern);
    EXPECT_FALSE(context.match_value(pattern->output_port(0), x->output_port(0)));
    EXPECT_TRUE(context.matched_values().empty());
    EXPECT_TRUE(context.pattern_map().empty());
  }
  // The default free input is described with a dynamic type and rank and
  // matches anything.
  auto any = make_free_input_pattern();
  EXPECT_EQ(any->output_element_type(0), free_input_default_element_type);
  EXPECT_FALSE(core::partial_shape_rank_is_static(any->output_partial_shape(0)));
  match_context context(any);
  EXPECT_TRUE(context.match(x->output_port(0)));
  EXPECT_EQ(context.matched_values().size(), 1u);
}

TEST(AlternativesPattern, AFailedAlternativeIsRolledBack) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  auto y = make_input(core::partial_shape_from_lengths({2}));
  auto node = testing::make_op({x->output_port(0), y->output_port(0)});
  auto f = make_free_input_pattern();
  auto g = make_free_input_pattern();
  auto h = make_free_input_pattern();
  // The first alternative binds f to x, then fails on its second input.
  auto first = make_op_kind_pattern_node(
      plain_types(), {},
      {f->output_port(0), make_op_kind_pattern_node(plain_types(), {}, {})->output_port(0)});
  auto second = make_op_kind_pattern_node(plain_types(), {}, {g->output_port(0), h->output_port(0)});
  auto either = make_plain_pattern_node({first->output_port(0), second->output_port(0)});
  match_context context(either);
  ASSERT_TRUE(context.match(node->output_port(0)));
  const pattern_value_map &map = context.pattern_map();
  // f was bound to x before the second input failed. A count of 0 shows that the rollback reaches
  // bindings made by children, not just the entry of the alternative itself.
  EXPECT_EQ(map.count(f), 0u);
  EXPECT_EQ(map.count(first), 0u);
  EXPECT_EQ(map.at(g).node(), x.get());
  EXPECT_EQ(map.at(h).node(), y.get());
  // The enclosing node gets an entry of its own, holding the same graph value as the alternative
  // that matched.
  EXPECT_EQ(map.at(either).node(), node.get());
}

TEST(OptionalOpPattern, MatchesWithAndWithoutItsOperation) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  auto f = make_free_input_pattern();
  auto optional = make_optional_op_pattern(plain_types(), {}, {f->output_port(0)});
  match_context context(optional);

  auto present = testing::make_op({x->output_port(0)});
  ASSERT_TRUE(context.match(present->output_port(0)));
  EXPECT_EQ(context.pattern_map().at(optional).node(), present.get());
  EXPECT_EQ(context.pattern_map().at(f).node(), x.get());

  // Only the first input matches the graph value: true, and the optional node
  // is not bound.
  ASSERT_TRUE(context.match(x->output_port(0)));
  // The match above bound optional in this same context, so a count of 0 also shows that a new
  // match drops the bindings of the one before.
  EXPECT_EQ(context.pattern_map().count(optional), 0u);
  EXPECT_EQ(context.pattern_map().at(f).node(), x.get());

  // Without inputs the operation has to be there.
  auto bare = make_optional_op_pattern(plain_types(), {}, {});
  match_context bare_context(bare);
  EXPECT_FALSE(bare_context.match(x->output_port(0)));
  // present has one input and the pattern lists none: an empty input list leaves the inputs of the
  // graph node unchecked.
  EXPECT_TRUE(bare_context.match(present->output_port(0)));
}

}  // namespace
}  // namespace inferium::transformations
