// Bounds and value symbols of the arithmetic operations through their shared base: bounds from
// every combination of the input bounds, symbols only where the operation leaves input 0 as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tests/support/bound_test_ops.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {
namespace {

using testing::bounded_input;
using testing::i32_constant;
using testing::i32_tensor;
using testing::tensor_values;

enum class arithmetic { add, subtract, multiply };

// Multiplication leaves the switch and is built by the final return, so each path through the
// function returns a node.
graph::node_ptr make_arithmetic(arithmetic kind, const graph::output_port& a, const graph::output_port& b) {
  switch (kind) {
    case arithmetic::add:
      return make_element_wise_add_op(a, b);
    case arithmetic::subtract:
      return make_subtraction_op(a, b);
    case arithmetic::multiply:
      break;
  }
  return make_multiply_op(a, b);
}

// Reference arithmetic in 64 bits. The operands come from 32-bit vectors, so even their product
// fits and the reference cannot overflow.
std::int64_t apply(arithmetic kind, std::int64_t x, std::int64_t y) {
  switch (kind) {
    case arithmetic::add:
      return x + y;
    case arithmetic::subtract:
      return x - y;
    case arithmetic::multiply:
      break;
  }
  return x * y;
}

// Element e of input 0 ranges from lo0[e] to up0[e] and element e of input 1 from lo1[e] to
// up1[e], both ends included. All four vectors must have the same length, because the test sizes
// its loop and shape by lo0 alone.
struct interval_case {
  const char* name;
  arithmetic kind;
  std::vector<std::int32_t> lo0, up0, lo1, up1;
};

// Mixed-sign intervals, element by element.
const interval_case interval_cases[] = {
    {"sum", arithmetic::add, {-3, -5, 0}, {2, -1, 4}, {-4, 2, -6}, {1, 7, 6}},
    {"difference", arithmetic::subtract, {-3, -5, 0}, {2, -1, 4}, {-4, 2, -6}, {1, 7, 6}},
    {"product", arithmetic::multiply, {-3, -5, -2}, {2, -1, 4}, {-4, 2, -6}, {5, 7, 3}},
    {"product with a point interval", arithmetic::multiply, {-3, 0}, {4, 5}, {-2, -3}, {-2, -3}},
};

// Mixed signs matter because the extremes need not come from pairing lower with lower and upper
// with upper. In the first product element, [-3,2] times [-4,5] has corner products 12, -15, -8
// and 10, so the range is -15 to 12: the lower bound comes from -3 * 5 and the upper from -3 * -4.
// For the first difference, [-3,2] minus [-4,1] gives -4 to 6, where the lower bound uses the
// upper end of input 1.
TEST(ArithmeticBounds, MixedSignIntervalsGiveTheExactRangeThroughTheBase) {
  for (const interval_case& c : interval_cases) {
    SCOPED_TRACE(c.name);
    // Reference: every integer pair of the two intervals, element by element.
    std::vector<std::int32_t> want_lower, want_upper;
    for (std::size_t e = 0; e < c.lo0.size(); ++e) {
      // Starting at the opposite extremes lets the first pair set both values. This relies on
      // lower <= upper in each element, since an empty interval would leave the extremes in place.
      std::int64_t least = std::numeric_limits<std::int64_t>::max();
      std::int64_t most = std::numeric_limits<std::int64_t>::min();
      for (std::int64_t x = c.lo0[e]; x <= c.up0[e]; ++x) {
        for (std::int64_t y = c.lo1[e]; y <= c.up1[e]; ++y) {
          least = std::min(least, apply(c.kind, x, y));
          most = std::max(most, apply(c.kind, x, y));
        }
      }
      want_lower.push_back(static_cast<std::int32_t>(least));
      want_upper.push_back(static_cast<std::int32_t>(most));
    }
    const core::static_shape shape = {c.lo0.size()};
    auto a = bounded_input(c.lo0, c.up0);
    auto b = bounded_input(c.lo1, c.up1);
    const graph::node_ptr op = make_arithmetic(c.kind, a->output_port(0), b->output_port(0));
    // The caller supplies output tensors already in the result's shape; they start as zeros and
    // are filled by the bound calls.
    graph::tensor_list lower{i32_tensor(std::vector<std::int32_t>(shape[0]), shape)};
    graph::tensor_list upper{i32_tensor(std::vector<std::int32_t>(shape[0]), shape)};
    ASSERT_TRUE(op->compute_lower_values(lower));
    ASSERT_TRUE(op->compute_upper_values(upper));
    EXPECT_EQ(tensor_values(lower[0]), want_lower);
    EXPECT_EQ(tensor_values(upper[0]), want_upper);

    // The bound walk reaches the same answer through the operation's descriptor.
    auto a2 = bounded_input(c.lo0, c.up0);
    auto b2 = bounded_input(c.lo1, c.up1);
    // A second node over its own inputs keeps this route independent of the direct calls above, so
    // a matching result has to come from the walk.
    const graph::node_ptr walked = make_arithmetic(c.kind, a2->output_port(0), b2->output_port(0));
    const graph::output_bounds bounds = output_bounds_copy(walked->output_port(0));
    // An unset handle means that no bound is known, so both are asserted before their values are
    // read.
    ASSERT_TRUE(core::handle_is_set(bounds.lower));
    ASSERT_TRUE(core::handle_is_set(bounds.upper));
    EXPECT_EQ(tensor_values(bounds.lower), want_lower);
    EXPECT_EQ(tensor_values(bounds.upper), want_upper);
  }
}

// Missing bounds are an ordinary answer of false, while a wrong number of output tensors is a
// caller error and throws. The same node is used for both, so the count must be checked before the
// missing bounds can end the call.
TEST(ArithmeticBounds, MissingInputBoundsGiveFalseAndTwoOutputTensorsFail) {
  auto bare = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto b = bounded_input({-1}, {1});
  const graph::node_ptr op = make_multiply_op(bare->output_port(0), b->output_port(0));
  graph::tensor_list one{i32_tensor({0}, {1})};
  EXPECT_FALSE(op->compute_lower_values(one));
  EXPECT_FALSE(op->compute_upper_values(one));
  graph::tensor_list two{one[0], i32_tensor({0}, {1})};
  EXPECT_THROW(op->compute_lower_values(two), core::general_error);
  EXPECT_THROW(op->compute_upper_values(two), core::general_error);
}

// Builds a one-dimensional input with one element per symbol. A null entry stands for an element
// without a symbol.
std::shared_ptr<graph::graph_input_node> input_with_symbols(const std::vector<core::symbol_ref>& symbols) {
  auto input = graph::make_graph_input_node(
      core::element_type_i32, core::partial_shape_from_lengths({static_cast<std::int64_t>(symbols.size())}));
  input->output_descriptor(0).set_value_symbols(symbols);
  return input;
}

// The neutral operand is 0 for addition and subtraction and 1 for multiplication. With symbols {a,
// b, c}, adding {0, 5, 0} gives {a, null, c}. Multiplying by zero keeps none, even though the
// result is known.
TEST(ArithmeticSymbols, AnElementKeepsItsSymbolOnlyWhereTheOperationLeavesItUnchanged) {
  auto a = std::make_shared<core::symbol_node>();
  auto b = std::make_shared<core::symbol_node>();
  auto c = std::make_shared<core::symbol_node>();
  struct row {
    const char* name;
    arithmetic kind;
    std::vector<std::int32_t> operand;
    std::vector<bool> kept;
  };
  // Multiplying by 2 would turn symbol number 1 (a) into 2 (b): element 0 must not become b.
  const row rows[] = {
      {"add", arithmetic::add, {0, 5, 0}, {true, false, true}},
      {"subtract", arithmetic::subtract, {0, 0, -3}, {true, true, false}},
      {"multiply", arithmetic::multiply, {2, 1, 1}, {false, true, true}},
      {"multiply by zero", arithmetic::multiply, {0, 0, 0}, {false, false, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto x = input_with_symbols({a, b, c});
    auto k = i32_constant(r.operand);
    // The constant's bounds have to be evaluated before the query, because the rule needs input 1
    // known exactly.
    evaluate_output_bounds(k->output_port(0));
    const graph::node_ptr op = make_arithmetic(r.kind, x->output_port(0), k->output_port(0));
    graph::symbol_lists symbols;
    ASSERT_TRUE(op->compute_value_symbols(symbols));
    ASSERT_EQ(symbols.size(), 1u);
    const std::vector<core::symbol_ref> held{a, b, c};
    std::vector<core::symbol_ref> want;
    // A dropped element is a null symbol in its old position, so the list stays as long as the
    // input.
    for (std::size_t e = 0; e < held.size(); ++e) want.push_back(r.kept[e] ? held[e] : nullptr);
    EXPECT_EQ(symbols[0], want);
  }
}

TEST(ArithmeticSymbols, PreconditionsGiveFalse) {
  auto a = std::make_shared<core::symbol_node>();
  // The null second symbol checks that a partly labelled input still counts as having symbols.
  auto x = input_with_symbols({a, nullptr});
  auto plain = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({2}));
  graph::symbol_lists symbols;
  // Input 1 not known exactly.
  EXPECT_FALSE(
      make_element_wise_add_op(x->output_port(0), plain->output_port(0))->compute_value_symbols(symbols));
  // No symbols on input 0 (they sit on input 1).
  auto zero = i32_constant({0, 0});
  evaluate_output_bounds(zero->output_port(0));
  // Although 0 + x equals x, the rule looks for symbols on input 0 and does not swap the operands
  // of an addition.
  EXPECT_FALSE(
      make_element_wise_add_op(zero->output_port(0), x->output_port(0))->compute_value_symbols(symbols));
  // Input 0 broadcast to a larger output: positions no longer match.
  auto wide_shape =
      graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2, 2}, {0, 0, 0, 0});
  // With these bounds evaluated, the shape is what stops the rule: the output has four elements
  // and input 0 has two symbols.
  evaluate_output_bounds(wide_shape->output_port(0));
  EXPECT_FALSE(make_element_wise_add_op(x->output_port(0), wide_shape->output_port(0))
                   ->compute_value_symbols(symbols));
  // With input 1 known exactly and of the same shape the rule applies.
  EXPECT_TRUE(
      make_element_wise_add_op(x->output_port(0), zero->output_port(0))->compute_value_symbols(symbols));
  // The element without a symbol stays null and does not make the call fail.
  EXPECT_EQ(symbols, (graph::symbol_lists{{a, nullptr}}));
}

}  // namespace
}  // namespace inferium::ops
