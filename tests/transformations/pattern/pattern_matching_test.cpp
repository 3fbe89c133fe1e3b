/*
 * Runs op-kind, ordinary and alternatives patterns through match_context and checks the verdict
 * together with the state left behind. That state has two parts that must agree: pattern_map, from
 * pattern node to graph value, and matched_values, the graph values in the order they were
 * recorded. A match records the root before its inputs and undoes its records when an input fails,
 * through checkpoints that are also tested directly. The last test binds a context to a rewrite
 * step, so that matching drives a callback. Pattern nodes are the map keys, so tests keep a shared
 * pointer to each one they look up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::transformations {
namespace {

using graph::output_port;
using graph::output_port_list;
using testing::derived_op;
using testing::make_input;
using testing::make_op;
using testing::other_op;
using testing::plain_op;
using testing::sum_op;

output_port out(const graph::node_ptr& node, std::uint64_t i = 0) { return node->output_port(i); }

// With no inputs given, the pattern tests only the type of the graph node, so kind<plain_op>()
// matches a plain node whatever feeds it.
template <typename... Classes>
std::shared_ptr<op_kind_pattern> kind(const output_port_list& inputs = {}) {
  return make_op_kind_pattern<Classes...>(inputs);
}

// The pattern sum(p_plain, p_derived) against graph nodes sum(x, y) and plain(x, y): a commutative
// graph node matches with its inputs in either order, another node only in order.
TEST(PatternMatching, CommutativeNodesMatchWithTheirInputsSwapped) {
  struct row {
    bool commutative;
    bool derived_first;  // graph input 0 is the derived node, input 1 the plain one
    bool matches;
  };
  // p_plain accepts the derived node too, since a derived type passes for its parent, while
  // p_derived rejects the plain node. In the last row p_plain therefore takes d at input 0,
  // p_derived meets p at input 1 and fails, and without commutativity no other order is tried. The
  // second row starts the same way but succeeds after the swap.
  const row rows[] = {{true, false, true}, {true, true, true}, {false, false, true}, {false, true, false}};
  for (const row& r : rows) {
    auto p_plain = kind<plain_op>();
    auto p_derived = kind<derived_op>();
    auto root = r.commutative ? kind<sum_op>({out(p_plain), out(p_derived)})
                              : kind<plain_op>({out(p_plain), out(p_derived)});
    auto input = make_input();
    auto d = make_op<derived_op>({out(input)});
    auto p = make_op<plain_op>({out(input)});
    const output_port_list args =
        r.derived_first ? output_port_list{out(d), out(p)} : output_port_list{out(p), out(d)};
    auto g =
        r.commutative ? graph::node_ptr(make_op<sum_op>(args)) : graph::node_ptr(make_op<plain_op>(args));

    match_context context(root);
    ASSERT_EQ(context.match(out(g)), r.matches) << r.commutative << r.derived_first;
    if (!r.matches) {
      EXPECT_TRUE(context.pattern_map().empty());
      EXPECT_TRUE(context.matched_values().empty());
      continue;
    }
    EXPECT_EQ(context.root_value(), g);
    // The root and its two inputs make three entries. The graph input below them is not part of
    // the pattern and gets none.
    EXPECT_EQ(context.pattern_map().size(), 3u);
    EXPECT_EQ(context.pattern_map().at(p_plain), out(p));
    EXPECT_EQ(context.pattern_map().at(p_derived), out(d));
    // With the derived node first, the first order tried records p_plain on it and then fails on
    // the plain node; the rollback removes that attempt, so only the kept order's values remain.
    const std::vector<output_port> expected = r.derived_first
                                                  ? std::vector<output_port>{out(g), out(d), out(p)}
                                                  : std::vector<output_port>{out(g), out(p), out(d)};
    EXPECT_EQ(context.matched_values(), expected);
  }
}

TEST(PatternMatching, CheckpointsRollBackOnlyToTheirOwnPoint) {
  auto input = make_input();
  auto a = make_op<plain_op>({out(input)});
  auto b = make_op<plain_op>({out(input)});
  match_context context(kind<plain_op>());
  context.add_matched_value(out(a));
  context.store(a, out(a));
  context.captured_maps().push_back({});
  {
    // A checkpoint notes the state when it is built and restores it in its destructor, so the
    // braces in this test decide when each rollback happens.
    match_checkpoint outer(context);
    context.add_matched_value(out(b));
    context.store(b, out(b));
    {
      match_checkpoint inner(context);
      context.add_matched_value(out(input));
      // This overwrites an entry that existed before the inner checkpoint. Its rollback must put
      // the old value out(a) back, as erasing new keys alone would lose it.
      context.store(a, out(input));
      context.captured_maps().push_back({});
    }
    // The inner one rolled back to the outer's state.
    EXPECT_EQ(context.matched_values(), (std::vector<output_port>{out(a), out(b)}));
    EXPECT_EQ(context.pattern_map().at(a), out(a));
    // The one left was pushed before the outer checkpoint; the second was pushed under the inner
    // one and went with it.
    EXPECT_EQ(context.captured_maps().size(), 1u);
    {
      match_checkpoint kept(context);
      context.add_matched_value(out(input));
      // Keeping makes the destructor leave the state alone, so a, b and input give the three
      // values counted below.
      EXPECT_TRUE(kept.set_kept(true));
    }
    EXPECT_EQ(context.matched_values().size(), 3u);
  }
  // Keeping counts only up to the enclosing checkpoint: the outer one was not kept, so it also
  // removes the value that the kept one left in place.
  EXPECT_EQ(context.matched_values(), (std::vector<output_port>{out(a)}));
  EXPECT_EQ(context.pattern_map().size(), 1u);
  EXPECT_EQ(context.pattern_map().count(b), 0u);
}

TEST(PatternMatching, SeededEntriesSurviveAFailedMatch) {
  auto input = make_input();
  auto g = make_op<plain_op>({out(input)});
  auto seed_key = kind<other_op>();
  // A pattern that records the plain node and then fails on its input.
  auto root = kind<plain_op>({out(kind<other_op>())});
  match_context context(root, "seeded");
  EXPECT_EQ(context.name(), "seeded");
  // The seed key appears in neither pattern of this test, so matching itself has no reason to
  // touch its entry.
  const pattern_value_map seed{{seed_key, out(input)}};
  // A failed match goes back to the seeded map, not to an empty one: the entry for root disappears
  // and the seed stays. matched_values has no seed and ends up empty.
  EXPECT_FALSE(context.match_from(out(g), seed));
  EXPECT_EQ(context.pattern_map(), seed);
  EXPECT_TRUE(context.matched_values().empty());
  EXPECT_TRUE(context.root_output().empty());

  auto good = kind<plain_op>({out(kind<graph::graph_input_node>())});
  match_context second(good);
  EXPECT_EQ(second.name(), default_match_name);
  EXPECT_TRUE(second.match_from(out(g), seed));
  EXPECT_EQ(second.pattern_map().at(seed_key), out(input));
  EXPECT_EQ(second.pattern_map_copy().at(good), g);
  // Unlike a failed match, clear drops the seeded entry as well.
  second.clear();
  EXPECT_TRUE(second.pattern_map().empty());
  EXPECT_EQ(second.root_value(), nullptr);
}

TEST(PatternMatching, OpKindTypeTestsAndPredicates) {
  auto input = make_input();
  struct row {
    type_list types;
    graph::node_ptr graph_node;
    bool matches;
  };
  // One listed type is enough, and the test follows the class hierarchy in one direction only: a
  // derived node passes for its parent, a parent does not pass for the derived type.
  const row rows[] = {
      {make_type_list<plain_op>(), make_op<derived_op>({out(input)}), true},   // derived class
      {make_type_list<derived_op>(), make_op<plain_op>({out(input)}), false},  // parent class
      {make_type_list<other_op, plain_op>(), make_op<plain_op>({out(input)}), true},
      {make_type_list<other_op>(), make_op<plain_op>({out(input)}), false},
  };
  for (const row& r : rows) {
    // No inputs: the graph node's inputs do not matter.
    match_context context(make_op_kind_pattern_node(r.types, nullptr, {}));
    EXPECT_EQ(context.match(out(r.graph_node)), r.matches) << r.graph_node->node_type_info().name;
  }

  auto g = make_op<plain_op>({out(input)});
  int calls = 0;
  auto rejecting = make_op_kind_pattern_with_predicate<plain_op>({}, [&](const output_port&) {
    ++calls;
    return false;
  });
  match_context context(rejecting);
  EXPECT_FALSE(context.match(out(g)));
  // One call shows that the predicate was reached, so the rejection is its own and not that of the
  // type test.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(context.pattern_map().empty());
  EXPECT_TRUE(context.matched_values().empty());

  // With inputs, the counts must agree.
  auto two = kind<plain_op>({out(kind<graph::graph_input_node>()), out(kind<graph::graph_input_node>())});
  // g has one input against two in the pattern, so the counts differ. In the match that follows,
  // both input patterns take the same graph value, which is allowed because they are separate
  // pattern nodes; one shared pattern node would instead demand equal values.
  match_context counts(two);
  EXPECT_FALSE(counts.match(out(g)));
  EXPECT_TRUE(counts.match(out(make_op<plain_op>({out(input), out(input)}))));
}

TEST(PatternMatching, OpKindPatternsMatchAnyOutputOrdinaryNodesOnlyTheirOwn) {
  auto input = make_input();
  auto g = make_op<plain_op>({out(input)}, 2);
  // The pattern is handed over as output 0 and still matches output 1 of g: for op-kind patterns
  // the output index is not compared.
  match_context op_kind(kind<plain_op>());
  EXPECT_TRUE(op_kind.match(out(g, 1)));

  // An ordinary single-output node as the root: the output index must agree.
  auto ordinary = make_op<plain_op>({out(make_input())});
  match_context exact(ordinary);
  EXPECT_EQ(exact.pattern_root(), out(ordinary));
  EXPECT_TRUE(exact.match(out(g, 0)));
  EXPECT_FALSE(exact.match(out(g, 1)));

  // A root with two outputs is wrapped, and then any output of a matching node does.
  auto two_outputs = make_op<plain_op>({out(make_input())}, 2);
  match_context wrapped(two_outputs);
  EXPECT_EQ(wrapped.pattern_root().node()->node_type_info(), any_output_pattern::type_info());
  EXPECT_TRUE(wrapped.match(out(g, 1)));
  // The wrapper is the root, but the wrapped node still gets its own entry, holding the output
  // that was matched and not output 0.
  EXPECT_EQ(wrapped.pattern_map().at(two_outputs), out(g, 1));

  // Strict matching also compares the element types.
  auto i32_input =
      graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[2,3]"));
  auto i32_node = make_op<plain_op>({out(i32_input)});
  // Strictness is off at first, so the i32 node matches although ordinary takes its element type
  // from make_input. Once it is on, i32_node fails while g, built on the same kind of input as
  // ordinary, still passes.
  match_context strict(ordinary);
  EXPECT_TRUE(strict.match(out(i32_node)));
  strict.set_strict(true);
  EXPECT_FALSE(strict.match(out(i32_node)));
  EXPECT_TRUE(strict.match(out(g, 0)));
}

TEST(PatternMatching, AFailedAlternativeLeavesNoTrace) {
  auto input = make_input();
  auto g = make_op<plain_op>({out(input)});
  // The first alternative records g, then fails on g's input.
  auto first = kind<plain_op>({out(kind<other_op>())});
  auto second_child = kind<graph::graph_input_node>();
  auto second = kind<plain_op>({out(second_child)});
  auto alternatives = make_plain_pattern_node({out(first), out(second)});
  match_context context(alternatives);
  ASSERT_TRUE(context.match(out(g)));
  EXPECT_EQ(context.pattern_map().count(first), 0u);
  EXPECT_EQ(context.pattern_map().at(alternatives), out(g));
  EXPECT_EQ(context.pattern_map().at(second), out(g));
  EXPECT_EQ(context.pattern_map().at(second_child), out(input));
  // Both alternatives recorded g, so finding it once shows that the first record was taken back.
  // The alternatives node adds no value of its own.
  EXPECT_EQ(context.matched_values(), (std::vector<output_port>{out(g), out(input)}));

  // The same failing alternative on its own, so that no later success can hide leftovers.
  match_context none(make_plain_pattern_node({out(first)}));
  EXPECT_FALSE(none.match(out(g)));
  EXPECT_TRUE(none.matched_values().empty());
}

TEST(PatternMatching, UnaryConversionPatternAndPredicateAdapter) {
  auto input = make_input();
  auto conversion = ops::make_element_type_conversion_op(out(input), core::element_type_f16);
  std::vector<std::int32_t> seen;
  // The lambda takes its value by copy; the adapter turns it into a predicate that the pattern
  // accepts.
  predicate_adapter by_value([&](output_port value) {
    seen.push_back(value.element_type().code());
    return true;
  });
  auto pattern = make_unary_op_kind_pattern(out(kind<graph::graph_input_node>()), by_value);
  match_context context(pattern);
  EXPECT_TRUE(context.match(out(conversion)));
  // A single f16 entry means that the predicate saw the output of the conversion, not its input,
  // and ran once.
  EXPECT_EQ(seen, (std::vector<std::int32_t>{core::element_type_f16.code()}));
  // plain_op also has exactly one input, so the rejection rests on the kind of operation and not
  // on the input count.
  EXPECT_FALSE(context.match(out(make_op<plain_op>({out(input)}))));
}

TEST(PatternMatching, CommutativeClassesAndOpKindRecords) {
  auto input = make_input();
  EXPECT_FALSE(node_is_commutative(nullptr));
  EXPECT_TRUE(node_is_commutative(make_op<sum_op>({out(input), out(input)}).get()));
  EXPECT_FALSE(node_is_commutative(make_op<plain_op>({out(input), out(input)}).get()));
  // The operation classes of the library.
  auto logical =
      graph::make_graph_input_node(core::element_type_boolean, core::partial_shape_from_text("[2]"));
  const output_port a = out(input);
  const output_port b = out(logical);
  // Most rows use the same value for both inputs of an operation, yet subtraction and less still
  // give false: the answer depends on the class, not on whether swapping the actual operands would
  // change anything. The logical rows use the boolean input b.
  const std::pair<graph::node_ptr, bool> library[] = {
      {ops::make_element_wise_add_op(a, a), true},
      {ops::make_multiply_op(a, a), true},
      {ops::make_equality_op_with_spec(a, a), true},
      {ops::make_logical_and_op(b, b), true},
      {ops::make_logical_or_op(b, b), true},
      {ops::make_subtraction_op(a, a), false},
      {ops::make_less_op(a, a), false},
  };
  for (const auto& [node, commutative] : library) {
    EXPECT_EQ(node_is_commutative(node.get()), commutative) << node->node_type_info().name;
  }
  auto both = make_op_kind_pattern_with_predicate<ops::multiply_op, ops::subtraction_op>({}, nullptr);
  // The types keep the order of the template arguments. The output of the pattern has a dynamic
  // type and rank, since it stands for operations of several kinds.
  ASSERT_EQ(both->types().size(), 2u);
  EXPECT_EQ(both->types()[1], ops::subtraction_op::type_info());
  EXPECT_EQ(both->output_element_type(0), core::element_type_dynamic);
  EXPECT_FALSE(partial_shape_rank_is_static(both->output_partial_shape(0)));
}

// A bound pattern step takes the context's name and property, runs the callback on a match and
// leaves the context cleared.
TEST(PatternMatching, BoundStepsRunTheCallbackOnMatchesOnly) {
  auto input = make_input();
  auto g = make_op<plain_op>({out(input)});
  auto context = std::make_shared<match_context>(kind<plain_op>(), "bound");
  struct step_type : pattern_rewrite_step{INFERIUM_STEP_RECORD("bound_step")} step;
  std::vector<graph::node_ptr> roots;
  bind_pattern_to_step(step, context, [&](match_context& c) {
    roots.push_back(c.root_value());
    return true;
  });
  // The name is the one given to the context, which replaces "bound_step" from the step record.
  EXPECT_EQ(step.name(), "bound");
  EXPECT_TRUE(step.has_property(pattern_bound));
  EXPECT_TRUE(step.apply_to_node(g));
  // A graph input is not a plain_op, so the pattern fails, the callback is not run and the step
  // reports no change; roots therefore holds g alone.
  EXPECT_FALSE(step.apply_to_node(input));
  EXPECT_EQ(roots, (std::vector<graph::node_ptr>{g}));
  EXPECT_TRUE(context->pattern_map().empty());
  EXPECT_TRUE(context->matched_values().empty());
}

}  // namespace
}  // namespace inferium::transformations
