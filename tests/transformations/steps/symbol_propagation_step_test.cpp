/*
 * Tests how symbols are handed out to dynamic dimensions and how they travel through a model.
 * Relabelling works on one shape; the propagation step applies labels across a model and its
 * nested bodies, and leaves kept-value markers on outputs until a separate walk clears them. The
 * range tests follow symbols from an input's dimensions through shape_of, gather and add into the
 * length of a range. The last test calls the range rule directly, with bounds prepared by hand, to
 * reach a case that real dimensions cannot produce.
 */
#include "inferium/transformations/steps/symbol_propagation_step.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/filled_host_tensor.hpp"

#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/shape/arithmetic_sequence_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/framework/skip_invalidation_walk.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Gives null for a dimension without a symbol, which the tests use to tell labelled from
// unlabelled ones.
core::symbol_ref symbol_at(const core::partial_shape& shape, std::int64_t i) {
  return core::dimension_symbol(core::partial_shape_at(shape, i));
}

TEST(RelabelShapeSymbols, StaticLosesDynamicGainsExistingKept) {
  const core::symbol_ref kept = std::make_shared<core::symbol_node>();
  core::partial_shape shape = partial_shape_from_text("[2,?,?,3]");
  // A symbol is put on the static dimension on purpose: its length is already known, so
  // relabelling has to remove it.
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 0), std::make_shared<core::symbol_node>());
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 2), kept);
  relabel_shape_symbols(shape);
  EXPECT_EQ(symbol_at(shape, 0), nullptr);
  EXPECT_NE(symbol_at(shape, 1), nullptr);
  EXPECT_EQ(symbol_at(shape, 2), kept);
  EXPECT_EQ(symbol_at(shape, 3), nullptr);
  // The new symbol must not fall into the group of an existing one, or two unrelated dimensions
  // would count as equal.
  EXPECT_FALSE(core::dimension_symbols_equal(symbol_at(shape, 1), kept));
  // Symbols are written through mutable access to the dimensions, and the shape must still record
  // that such access was given out.
  EXPECT_EQ(core::partial_shape_cache_state(shape), core::shape_static_cache::mutable_handed_out);

  // Without a known rank there are no dimensions to label, and the shape must not gain a rank.
  core::partial_shape unranked = core::partial_shape_make_dynamic();
  relabel_shape_symbols(unranked);
  EXPECT_FALSE(core::partial_shape_rank_is_static(unranked));
}

TEST(SymbolPropagation, DynamicDimensionsGetFreshSymbolsEach) {
  auto x = testing::make_input(partial_shape_from_text("[2,?]"));
  auto y = testing::make_input(partial_shape_from_text("[?]"));
  auto z = testing::make_input(core::partial_shape_make_dynamic());
  auto a = testing::make_op({x->output_port(0)});
  auto b = testing::make_op({y->output_port(0)});
  auto c = testing::make_op({z->output_port(0)});
  auto m = model_of({a->output_port(0), b->output_port(0), c->output_port(0)}, {x, y, z});
  symbol_propagation_step step;
  EXPECT_TRUE(step.run_on_model(m));
  const core::partial_shape& sa = a->output_partial_shape(0);
  // Symbols take no part in shape equality, so this holds although the second dimension is now
  // labelled.
  EXPECT_EQ(sa, partial_shape_from_text("[2,?]"));
  EXPECT_EQ(symbol_at(sa, 0), nullptr);
  ASSERT_NE(symbol_at(sa, 1), nullptr);
  // The reader's dimension carries the symbol its input was given.
  EXPECT_TRUE(core::dimension_symbols_equal(symbol_at(sa, 1), symbol_at(x->output_partial_shape(0), 1)));
  const core::symbol_ref sb = symbol_at(b->output_partial_shape(0), 0);
  ASSERT_NE(sb, nullptr);
  EXPECT_FALSE(core::dimension_symbols_equal(sb, symbol_at(sa, 1)));
  // A dynamic rank stays as inferred.
  EXPECT_FALSE(core::partial_shape_rank_is_static(c->output_partial_shape(0)));
  // Every output carries the kept-values marker until the model's markers are cleared.
  EXPECT_TRUE(graph::has_skip_invalidation(a->output_descriptor(0)));
  // The walk clears the markers that the step leaves in place. Code that runs the step by itself
  // has to do this once it no longer needs the kept values.
  ops::walk_model_and_bodies(m, true);
  EXPECT_FALSE(graph::has_skip_invalidation(a->output_descriptor(0)));
}

TEST(SymbolPropagation, ModelWithoutNodesReportsAChange) {
  auto m = model_of({}, {});
  symbol_propagation_step step;
  // The step reports a change even with nothing to label, so its return value does not tell
  // whether a symbol was added.
  EXPECT_TRUE(step.run_on_model(m));
}

TEST(SymbolPropagation, BodiesAreLabelledToo) {
  auto x = testing::make_input(partial_shape_from_text("[2]"));
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 1);
  auto p = testing::make_input(partial_shape_from_text("[?,4]"));
  auto inner = testing::make_op({p->output_port(0)});
  // The body has its own input p, which is not connected to x. Its dynamic dimension can get a
  // symbol only if the step goes into the body.
  owner->set_body(0, model_of({inner->output_port(0)}, {p}));
  auto m = model_of({owner->output_port(0)}, {x});
  symbol_propagation_step step;
  EXPECT_TRUE(step.run_on_model(m));
  EXPECT_NE(symbol_at(inner->output_partial_shape(0), 0), nullptr);
  EXPECT_EQ(symbol_at(inner->output_partial_shape(0), 1), nullptr);
}

// A range from dimension `start_index` of x's shape up to the sum of both dimensions.
struct range_case {
  const char* label;
  std::int64_t start_index;  // which of the two summands the range starts from
  std::int64_t step;
  bool subtract;  // the limit is a difference instead of a sum
  bool typed;     // the version with an output type attribute
  int expected;   // -1: no rule, 0 or 1: the symbol of x's dimension with that index
};

// Take d0 = 2 and d1 = 6: the range from 2 to 8 in steps of one has 6 elements, so its length is
// d1, and starting from 6 it would have 2, which is d0. In steps of two it has 3 elements, which
// matches neither. With a difference as the limit, the start does not cancel out to leave the
// other dimension.
TEST(SymbolPropagation, RangeLengthTakesTheOtherSummandsSymbol) {
  const range_case cases[] = {
      {"start is the first summand", 0, 1, false, false, 1},
      {"start is the second summand", 1, 1, false, false, 0},
      {"typed range", 0, 1, false, true, 1},
      {"step of two", 0, 2, false, false, -1},
      {"limit from a subtraction", 0, 1, true, false, -1},
  };
  for (const range_case& c : cases) {
    auto x = testing::make_input(partial_shape_from_text("[?,?]"));
    auto shape = ops::make_shape_of_op(x->output_port(0));
    // A scalar index picks a single dimension out of the shape value, so d0 and d1 are scalars
    // that can each carry one value symbol.
    auto d0 = ops::make_gather_op_2(shape->output_port(0), scalar_port(0), scalar_port(0), 0);
    auto d1 = ops::make_gather_op_2(shape->output_port(0), scalar_port(1), scalar_port(0), 0);
    graph::node_ptr limit;
    if (c.subtract) {
      limit = ops::make_subtraction_op(d0->output_port(0), d1->output_port(0));
    } else {
      limit = ops::make_element_wise_add_op(d0->output_port(0), d1->output_port(0));
    }
    // The start must be the same value as one of the summands for it to cancel out, so the node
    // itself is reused here.
    const graph::output_port start = c.start_index == 0 ? d0->output_port(0) : d1->output_port(0);
    graph::node_ptr range;
    if (c.typed) {
      range = ops::make_arithmetic_sequence_typed_op(start, limit->output_port(0), scalar_port(c.step),
                                                     core::element_type_i64);
    } else {
      range = ops::make_arithmetic_sequence_op(start, limit->output_port(0), scalar_port(c.step));
    }
    auto m = model_of({range->output_port(0)}, {x});
    symbol_propagation_step step;
    EXPECT_TRUE(step.run_on_model(m)) << c.label;
    const core::symbol_ref length = symbol_at(range->output_partial_shape(0), 0);
    // The length is labelled even where the rule does not apply. It then has a symbol of its own,
    // unrelated to both dimensions of x.
    ASSERT_NE(length, nullptr) << c.label;
    const core::partial_shape& xs = x->output_partial_shape(0);
    if (c.expected < 0) {
      EXPECT_FALSE(core::dimension_symbols_equal(length, symbol_at(xs, 0))) << c.label;
      EXPECT_FALSE(core::dimension_symbols_equal(length, symbol_at(xs, 1))) << c.label;
    } else {
      EXPECT_TRUE(core::dimension_symbols_equal(length, symbol_at(xs, c.expected))) << c.label;
      // Checking the other dimension as well catches a rule that names the start instead of the
      // remaining summand, or merges the two.
      EXPECT_FALSE(core::dimension_symbols_equal(length, symbol_at(xs, 1 - c.expected))) << c.label;
    }
  }
}

// start + n with a unit step has n elements only while n is not negative: a summand whose lower
// bound is below zero does not name the length.
TEST(SymbolPropagation, RangeRuleNeedsANonNegativeSummand) {
  // With a start of 5 and n = -3 the limit is 2, so the range is empty and its length is 0, not n.
  // Zero is the smallest bound for which the rule holds.
  for (const std::int32_t lower : {-3, 0}) {
    core::partial_shape dims = partial_shape_from_text("[?,?]");
    // The symbols are set by hand because the propagation step, which would otherwise label the
    // input, is not run here.
    for (std::int64_t i = 0; i < 2; ++i) {
      core::dimension_set_symbol(core::partial_shape_at_mutable(dims, i),
                                 std::make_shared<core::symbol_node>());
    }
    auto x = testing::make_input(dims, core::element_type_f32);
    auto shape = ops::make_shape_of_op(x->output_port(0));
    auto d0 = ops::make_gather_op_2(shape->output_port(0), scalar_port(0), scalar_port(0), 0);
    auto d1 = ops::make_gather_op_2(shape->output_port(0), scalar_port(1), scalar_port(0), 0);
    auto limit = ops::make_element_wise_add_op(d0->output_port(0), d1->output_port(0));
    auto range = ops::make_arithmetic_sequence_op(d0->output_port(0), limit->output_port(0), scalar_port(1));
    // Evaluating the bounds also brings the value symbols from x's shape to d0 and d1. The rule
    // needs them, and the assertion below confirms that d1 has its one symbol.
    graph::evaluate_output_bounds(d0->output_port_read_only(0));
    graph::evaluate_output_bounds(d1->output_port_read_only(0));
    ASSERT_EQ(d1->output_descriptor(0).value_symbols().size(), 1u);
    // A dimension's own lower bound is not negative, so the bound of d1 is replaced by hand. This
    // comes after the evaluation, so that the replaced value is the one in place when the rule
    // runs.
    d1->output_descriptor(0).set_value_tensor_1(
        ops::make_filled_host_tensor(core::element_type_i64, lower, {}));
    range_length_symbol_rule(*range);
    const core::symbol_ref length = symbol_at(range->output_partial_shape(0), 0);
    // One comparison covers both rounds: the length shares d1's symbol for a bound of 0 and must
    // not share it for -3.
    EXPECT_EQ(core::dimension_symbols_equal(length, symbol_at(dims, 1)), lower == 0) << lower;
  }
}

}  // namespace
}  // namespace inferium::transformations
