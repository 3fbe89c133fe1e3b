/*
 * Checks how a pattern and a callback are bound to a rewrite step. Applying the step to a node
 * matches the pattern, runs the callback on a match and returns its answer; the context is empty
 * again afterwards, whatever the answer was. The step also takes its name from the context.
 */
#include <gtest/gtest.h>

#include <functional>

#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

// Adds nothing but its record; what the step does comes from the binding.
class bound_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("bound_probe")
};

TEST(PatternBinding, HandlerMatchesOutputZeroOnlyAndLeavesTheContextEmpty) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  // Two outputs are needed, so that the pattern could match output 1 while the step tries only
  // output 0.
  auto two = testing::make_op({x->output_port(0)}, 2);
  // Matches a plain node's output 1 only.
  auto root = make_op_kind_pattern_node({testing::rewrite_plain_record()},
                                        [](const graph::output_port &p) { return p.index() == 1; }, {});
  auto context = std::make_shared<match_context>(root, "probe");
  int calls = 0;
  bound_step step;
  bind_pattern_to_step(step, context, [&](match_context &c) {
    ++calls;
    EXPECT_EQ(c.root_value(), nullptr);
    return false;
  });
  EXPECT_EQ(step.name(), "probe");
  EXPECT_TRUE(step.has_property(pattern_bound));
  EXPECT_EQ(step.context(), context);
  EXPECT_FALSE(step.apply_to_node(two));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(context->pattern_map().empty());
}

TEST(PatternBinding, CallbackSeesTheBindingsWhichEndWithIt) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  auto p = testing::make_op({x->output_port(0)});
  auto free = make_free_input_pattern();
  auto root = make_op_kind_pattern_node({testing::rewrite_plain_record()}, {}, {free->output_port(0)});
  auto context = std::make_shared<match_context>(root, "probe");
  bound_step first, second;
  bool answer = false;
  graph::node_base *seen = nullptr;
  // `answer` is captured by reference, so changing it later alters what the bound steps return.
  const pattern_callback callback = [&](match_context &c) {
    // The map is keyed by pattern node and gives the matched port, here the output of x that p
    // reads.
    seen = c.pattern_map().at(free).node();
    return answer;
  };
  bind_pattern_to_step(first, context, callback);
  // A second context with the same name gives this step an equal name.
  bind_pattern_to_step(second, std::make_shared<match_context>(root, "probe"), callback);
  EXPECT_EQ(first.name(), second.name());
  EXPECT_FALSE(first.apply_to_node(p));
  EXPECT_EQ(seen, x.get());
  // The callback returned false after a real match, and the bindings are gone all the same.
  EXPECT_TRUE(context->pattern_map().empty());
  EXPECT_EQ(context->root_value(), nullptr);
  answer = true;
  EXPECT_TRUE(first.apply_to_node(p));
  EXPECT_TRUE(context->matched_values().empty());

  // An empty callback is found only when a match occurs.
  bound_step empty;
  // The same context can be bound to another step, as it holds nothing from earlier runs.
  bind_pattern_to_step(empty, context, pattern_callback());
  // x is a graph input, not a plain operation, so nothing matches and the empty callback is not
  // called.
  EXPECT_FALSE(empty.apply_to_node(x));
  EXPECT_THROW(empty.apply_to_node(p), std::bad_function_call);
}

}  // namespace
}  // namespace inferium::transformations
