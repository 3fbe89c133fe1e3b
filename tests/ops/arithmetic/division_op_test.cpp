/*
 * Checks element-wise division in two halves: quotients computed on host tensors, and lower and
 * upper bounds propagated from bounded inputs. The value tests build a node with division_of and
 * run it through evaluate, with divide wrapping the one-element case. The bound tests put
 * intervals on input nodes, connect them to a division and have both ends of the quotient
 * computed. Expected results are either worked by hand or recomputed in plain C++ over small
 * ranges. The floor flag decides how inexact signed quotients round, so it matters in both halves.
 */
#include "inferium/ops/arithmetic/division_op.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/bound_test_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// T appears in no parameter, so it cannot be deduced and callers name it; the element type of both
// inputs comes from the type argument.
template <typename T>
std::shared_ptr<division_op> division_of(core::element_type type, const core::static_shape& a,
                                         const core::static_shape& b, bool floor,
                                         const core::broadcast_spec& spec = default_broadcast_spec) {
  auto shape = [](const core::static_shape& s) { return core::partial_shape_from_static_shape(s); };
  return make_division_op(input_of(type, shape(a)), input_of(type, shape(b)), floor, spec);
}

// T must be the storage type of the element type, because the operands are written and the
// quotient is read back as T. ok starts false, so the expectation holds only if evaluate sets it.
template <typename T>
T divide(core::element_type type, T a, T b, bool floor) {
  auto node = division_of<T>(type, {1}, {1}, floor);
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, type, {tensor_of<T>(type, {1}, {a}), tensor_of<T>(type, {1}, {b})}, &ok);
  EXPECT_TRUE(ok);
  return values_of<T>(out)[0];
}

// One dividend and divisor with the quotient expected under each rounding rule. The values are
// small enough to serve the i32 checks as well as the i64 ones.
struct signed_case {
  std::int64_t a, b, floor, truncated;
};

TEST(DivisionOp, SignedQuotientsRoundByTheFlag) {
  constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  // -7 / 2 is -3.5, which floors to -4 and truncates to -3. The two rules differ only when the
  // quotient is negative and inexact, so -8 / 2, 7 / 2 and -7 / -2 have equal columns.
  const signed_case cases[] = {
      {-7, 2, -4, -3}, {7, -2, -4, -3}, {-8, 2, -4, -4}, {7, 2, 3, 3}, {-7, -2, 3, 3}};
  for (const signed_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, c.a, c.b, true), c.floor);
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, c.a, c.b, false), c.truncated);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, c.a, c.b, true), c.floor);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, c.a, c.b, false), c.truncated);
  }
  // The quotient that does not fit wraps instead of trapping.
  for (bool floor : {true, false}) {
    // The true quotient is 2^31, one above the i32 maximum, and wraps back to the minimum. It is
    // exact, so the flag makes no difference.
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, min32, -1, floor), min32);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, min64, -1, floor), min64);
  }
}

TEST(DivisionOp, SmallRangeAgreesWithExactRounding) {
  std::vector<std::int32_t> a;
  std::vector<std::int32_t> b;
  // 41 dividends by 12 nonzero divisors give 492 pairs, evaluated together once per flag. Zero is
  // left out because an integer divisor of zero throws and would end the whole evaluation.
  for (std::int32_t x = -20; x <= 20; ++x) {
    for (std::int32_t y = -6; y <= 6; ++y) {
      if (y == 0) continue;
      a.push_back(x);
      b.push_back(y);
    }
  }
  const core::static_shape shape = {a.size()};
  for (bool floor : {true, false}) {
    auto node = division_of<std::int32_t>(core::element_type_i32, shape, shape, floor);
    const core::tensor_handle out =
        evaluate(*node, core::element_type_i32,
                 {tensor_of(core::element_type_i32, shape, a), tensor_of(core::element_type_i32, shape, b)});
    const std::vector<std::int32_t> q = values_of<std::int32_t>(out);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Divisors reach only 6 in size, so an inexact quotient lies at least 1/6 away from an
      // integer and the rounding error of the long double cannot carry floor or trunc to the wrong
      // side.
      const long double exact = static_cast<long double>(a[i]) / b[i];
      const long double expected = floor ? std::floor(exact) : std::trunc(exact);
      // For -1 / 2 floor gives -1, while trunc gives -0.0, which converts to 0.
      ASSERT_EQ(q[i], static_cast<std::int32_t>(expected)) << a[i] << " / " << b[i];
    }
  }
}

TEST(DivisionOp, UnsignedFloatAndZeroDivisors) {
  EXPECT_EQ(divide<std::uint32_t>(core::element_type_u32, 7, 2, true), 3u);
  EXPECT_EQ(divide<std::uint32_t>(core::element_type_u32, 7, 2, false), 3u);
  // A float divisor of zero yields infinity instead of the error that integers raise.
  EXPECT_EQ(divide<float>(core::element_type_f32, 1.0f, 0.0f, true), std::numeric_limits<float>::infinity());
  // The flag rounds integer quotients only: this one stays -3.5 although flooring is requested.
  EXPECT_EQ(divide<float>(core::element_type_f32, -7.0f, 2.0f, true), -3.5f);
  auto node = division_of<std::int64_t>(core::element_type_i64, {1}, {1}, true);
  EXPECT_THROW(evaluate(*node, core::element_type_i64,
                        {tensor_of<std::int64_t>(core::element_type_i64, {1}, {5}),
                         tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})}),
               integer_division_by_zero);
  auto u = division_of<std::uint64_t>(core::element_type_u64, {1}, {1}, true);
  // EXPECT_THROW also accepts types derived from the one it names, so this passes for
  // std::domain_error and for its subclasses.
  EXPECT_THROW(evaluate(*u, core::element_type_u64,
                        {tensor_of<std::uint64_t>(core::element_type_u64, {1}, {5}),
                         tensor_of<std::uint64_t>(core::element_type_u64, {1}, {0})}),
               std::domain_error);
}

TEST(DivisionOp, BroadcastKindsAndPromotedHalfFloats) {
  const std::vector<std::int32_t> a = {10, 20, 30, 40, 50, 60};
  struct row {
    core::broadcast_spec spec;
    core::static_shape b_shape;
    std::vector<std::int32_t> b;
    std::vector<std::int32_t> expected;
  };
  // The second member of each spec is the axis. Right alignment repeats the divisor for each row,
  // so 40, 50, 60 by 1, 2, 3 give 40, 25, 20. Axis alignment at 0 gives each row one divisor, so
  // the second row is divided by 20 and yields 2, 2, 3.
  const row rows[] = {
      {{core::broadcast_kind::none, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}, {10, 10, 10, 10, 10, 10}},
      {{core::broadcast_kind::right_aligned, 0}, {3}, {1, 2, 3}, {10, 10, 10, 40, 25, 20}},
      {{core::broadcast_kind::axis_aligned, 0}, {2}, {10, 20}, {1, 2, 3, 2, 2, 3}},
  };
  for (const row& r : rows) {
    auto node = division_of<std::int32_t>(core::element_type_i32, {2, 3}, r.b_shape, true, r.spec);
    // The output shape follows from the input shapes alone, before anything is evaluated.
    EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
    const core::tensor_handle out = evaluate(
        *node, core::element_type_i32,
        {tensor_of(core::element_type_i32, {2, 3}, a), tensor_of(core::element_type_i32, r.b_shape, r.b)});
    EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 3}));
    EXPECT_EQ(values_of<std::int32_t>(out), r.expected);
  }
  // 1 / 4 in half precision: 0x3C00 / 0x4400 = 0x3400.
  auto half = division_of<std::uint16_t>(core::element_type_f16, {1}, {1}, true);
  bool ok = false;
  const core::tensor_handle out = evaluate(*half, core::element_type_f16,
                                           {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0x3C00}),
                                            tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0x4400})},
                                           &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint16_t>(out), (std::vector<std::uint16_t>{0x3400}));
}

TEST(DivisionOp, CopyKeepsTheFlagAndTheSetsCreateIt) {
  // Built with false because a default-constructed node has the flag set: a clone that dropped the
  // flag would come back as true and be caught.
  auto node = division_of<std::int32_t>(core::element_type_i32, {1}, {1}, false);
  auto copy = std::dynamic_pointer_cast<division_op>(node->clone_on_inputs(
      {node->input_source_node(0)->output_port(0), node->input_source_node(1)->output_port(0)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->floor_division());
  EXPECT_TRUE(division_op().floor_division());
  EXPECT_TRUE(node->node_type_info().is_castable(arithmetic_binary_op_base::type_info()));
  auto created = op_set_by_number(1).create_ignoring_case("Divide");
  ASSERT_NE(created, nullptr);
  EXPECT_NE(dynamic_cast<division_op*>(created.get()), nullptr);
}

// Bounds of the quotient, worked by hand.
struct bound_case {
  const char* name;
  // Ends of the input intervals: the dividend lies in [lo0, up0] and the divisor in [lo1, up1].
  std::vector<std::int32_t> lo0, up0, lo1, up1;
  bool floor;
  std::int32_t lower, upper;
};

// In an input range i32_max also means "no upper limit": a range that ends there leaves the
// quotient unbounded on both sides.
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

TEST(DivisionBounds, CornerQuotientsOfTheRanges) {
  // The extreme quotients sit at corner pairs: [10, 20] / [2, 5] has 10 / 5 = 2 and 20 / 2 = 10.
  // Dividends 2 to 4 over divisors -4 to -2 peak at 2 / -4 = -0.5, which truncates to 0 and floors
  // to -1, hence two rows that differ only in the flag and the upper bound. For a divisor in [-4,
  // 0] the least quotient comes from -1, the nonzero value closest to zero: 8 / -1 = -8.
  const bound_case cases[] = {
      {"positive divisor", {10}, {20}, {2}, {5}, true, 2, 10},
      {"negative divisor", {10}, {20}, {-5}, {-2}, false, -10, -2},
      {"negative dividend", {-10}, {-5}, {1}, {2}, false, -10, -2},
      {"both negative, truncated", {2}, {4}, {-4}, {-2}, false, -2, 0},
      {"both negative, floored", {2}, {4}, {-4}, {-2}, true, -2, -1},
      {"least value by -1 wraps as the division does",
       {i32_min},
       {i32_min},
       {-1},
       {-1},
       true,
       i32_min,
       i32_min},
      {"divisor touching zero from above", {3}, {8}, {0}, {4}, true, 0, i32_max},
      {"divisor touching zero from below", {3}, {8}, {-4}, {0}, false, -8, i32_max},
      {"divisor crossing zero", {3}, {8}, {-1}, {1}, true, i32_min, i32_max},
      {"unbounded dividend", {3}, {i32_max}, {2}, {4}, true, i32_min, i32_max},
      {"unbounded divisor", {3}, {8}, {2}, {i32_max}, true, i32_min, i32_max},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = testing::bounded_input(c.lo0, c.up0);
    auto b = testing::bounded_input(c.lo1, c.up1);
    auto node = make_division_op(a->output_port(0), b->output_port(0), c.floor);
    // The caller provides result tensors of the output's type and shape, and the compute calls put
    // the bounds into these lists.
    graph::tensor_list lower = {testing::i32_tensor({0}, {1})};
    graph::tensor_list upper = {testing::i32_tensor({0}, {1})};
    ASSERT_TRUE(node->compute_lower_values(lower));
    ASSERT_TRUE(node->compute_upper_values(upper));
    EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{c.lower}));
    EXPECT_EQ(testing::tensor_values(upper[0]), (std::vector<std::int32_t>{c.upper}));
  }
}

// Every pair of ranges inside [-6, 6] (divisors not known to be 0), one element each, against the
// least and greatest quotient over every pair of values in them (integer division by 0 is an
// error, so a divisor of 0 has no quotient): a divisor range of one sign gives exactly those, one
// that touches 0 exactly the least and the type's largest value above, one that crosses 0 the
// type's whole range.
TEST(DivisionBounds, EncloseEveryQuotientOfSmallRanges) {
  // There are 91 ranges with ends in [-6, 6]. As dividends they combine with the 90 divisor ranges
  // other than [0, 0], which makes 8190 elements.
  constexpr std::int32_t limit = 6;
  std::vector<std::int32_t> lo0, up0, lo1, up1;
  for (std::int32_t a0 = -limit; a0 <= limit; ++a0)
    for (std::int32_t a1 = a0; a1 <= limit; ++a1)
      for (std::int32_t b0 = -limit; b0 <= limit; ++b0)
        for (std::int32_t b1 = b0; b1 <= limit; ++b1) {
          // [0, 0] offers no quotient, so least and most would keep their starting values;
          // UnknownInsteadOfRaising covers that range.
          if (b0 == 0 && b1 == 0) continue;
          lo0.push_back(a0);
          up0.push_back(a1);
          lo1.push_back(b0);
          up1.push_back(b1);
        }
  const std::size_t n = lo0.size();
  for (const bool floor : {false, true}) {
    SCOPED_TRACE(floor ? "floored" : "truncated");
    auto a = testing::bounded_input(lo0, up0);
    auto b = testing::bounded_input(lo1, up1);
    auto node = make_division_op(a->output_port(0), b->output_port(0), floor);
    graph::tensor_list lower = {testing::i32_tensor(std::vector<std::int32_t>(n), {n})};
    graph::tensor_list upper = {testing::i32_tensor(std::vector<std::int32_t>(n), {n})};
    ASSERT_TRUE(node->compute_lower_values(lower));
    ASSERT_TRUE(node->compute_upper_values(upper));
    const std::vector<std::int32_t> got_lower = testing::tensor_values(lower[0]);
    const std::vector<std::int32_t> got_upper = testing::tensor_values(upper[0]);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Starting from the opposite extremes lets the first quotient replace both. Every stored
      // divisor range holds a nonzero value, so there is at least one quotient.
      std::int32_t least = i32_max, most = i32_min;
      for (std::int32_t x = lo0[i]; x <= up0[i]; ++x)
        for (std::int32_t y = lo1[i]; y <= up1[i]; ++y) {
          if (y == 0) continue;
          std::int32_t q = x / y;
          // C++ integer division truncates, so flooring takes one off when there is a remainder
          // and the signs differ: -5 / 2 truncates to -2 with remainder -1 and becomes -3.
          if (floor && x % y != 0 && ((x < 0) != (y < 0))) --q;
          least = std::min(least, q);
          most = std::max(most, q);
        }
      const bool crossing = lo1[i] < 0 && up1[i] > 0;
      const bool touching = lo1[i] == 0 || up1[i] == 0;
      // Touching zero widens only the upper end, even for a divisor range such as [-4, 0], while
      // crossing it widens both.
      const std::int32_t want_lower = crossing ? i32_min : least;
      const std::int32_t want_upper = crossing || touching ? i32_max : most;
      // The increment follows the comparison, so bad counts mismatches only. The first five are
      // printed and the total is checked after the loop, which keeps a broad failure readable.
      if ((got_lower[i] != want_lower || got_upper[i] != want_upper) && ++bad <= 5) {
        ADD_FAILURE() << "[" << lo0[i] << ", " << up0[i] << "] / [" << lo1[i] << ", " << up1[i] << "]: ["
                      << got_lower[i] << ", " << got_upper[i] << "], want [" << want_lower << ", "
                      << want_upper << "]";
      }
    }
    EXPECT_EQ(bad, 0u);
  }
}

TEST(DivisionBounds, UnknownInsteadOfRaising) {
  // A divisor known to be 0: the lower bound would divide by it.
  auto a = testing::bounded_input({3}, {8});
  auto zero = testing::bounded_input({0}, {0});
  auto node = make_division_op(a->output_port(0), zero->output_port(0));
  // -99 is a marker: finding it after the call shows that the failed computation left the tensor
  // alone.
  graph::tensor_list lower = {testing::i32_tensor({-99}, {1})};
  EXPECT_FALSE(node->compute_lower_values(lower));
  EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{-99}));
  // The upper bound still exists for this divisor, and is the type's largest value as for a range
  // that touches zero.
  graph::tensor_list upper = {testing::i32_tensor({0}, {1})};
  ASSERT_TRUE(node->compute_upper_values(upper));
  EXPECT_EQ(testing::tensor_values(upper[0]), (std::vector<std::int32_t>{i32_max}));

  // This input carries no bounds, so neither end of the quotient can be computed although the
  // dividend is bounded. lower still holds -99 from the first part.
  auto bare = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto without = make_division_op(a->output_port(0), bare->output_port(0));
  EXPECT_FALSE(without->compute_lower_values(lower));
  EXPECT_FALSE(without->compute_upper_values(upper));
  EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{-99}));
}

// Builds an i32 input whose interval is stored on its output descriptor, the first value tensor
// taking the lower ends and the second the upper ends. Both vectors need one entry per element of
// shape, in row-major order.
std::shared_ptr<graph::graph_input_node> bounded_of_shape(const core::static_shape& shape,
                                                          const std::vector<std::int32_t>& lower,
                                                          const std::vector<std::int32_t>& upper) {
  auto input =
      graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_static_shape(shape));
  input->output_descriptor(0).set_value_tensor_1(testing::i32_tensor(lower, shape));
  input->output_descriptor(0).set_value_tensor_2(testing::i32_tensor(upper, shape));
  return input;
}

TEST(DivisionBounds, AxisAlignedDivisorJoinsUnderTheNodesRule) {
  // [2,3,4] / [3] at axis 1: the divisor's entry c serves the elements of channel c. Dividend
  // element i lies in [10 + i, 20 + i]; channel 0 divides by [2, 5], channel 1 by [3, 3], and
  // channel 2 by [-1, 1], which crosses zero and leaves the widest interval.
  std::vector<std::int32_t> lo0(24), up0(24);
  for (std::int32_t i = 0; i < 24; ++i) {
    lo0[static_cast<std::size_t>(i)] = 10 + i;
    up0[static_cast<std::size_t>(i)] = 20 + i;
  }
  const std::vector<std::int32_t> lo1{2, 3, -1}, up1{5, 3, 1};
  std::vector<std::int32_t> want_lower(24), want_upper(24);
  for (std::int32_t i = 0; i < 24; ++i) {
    // Four consecutive elements share a channel. Element 17 has 17 / 4 = 4 and 4 % 3 = 1, so it
    // belongs to channel 1, with bounds 27 / 3 = 9 and 37 / 3 = 12.
    const std::int32_t c = (i / 4) % 3;
    const auto at = static_cast<std::size_t>(i);
    // Positive divisors: the smallest quotient pairs the smallest dividend with the largest divisor.
    want_lower[at] = c == 2 ? i32_min : (10 + i) / up1[static_cast<std::size_t>(c)];
    // The largest quotient takes the opposite pair: element 0 gives 20 / 2 = 10. All dividends are
    // positive, so truncating and flooring agree in channels 0 and 1.
    want_upper[at] = c == 2 ? i32_max : (20 + i) / lo1[static_cast<std::size_t>(c)];
  }
  auto a = bounded_of_shape({2, 3, 4}, lo0, up0);
  // The same divisor under each rule: at axis 1 as [3] and as [3,1] (its trailing 1 dropped), and
  // right-aligned as [3,1].
  struct divisor_case {
    const char* name;
    core::static_shape shape;
    core::broadcast_spec spec;
  };
  // Each case must end with one divisor per channel. A plain [3] aligned to the right would meet
  // the last axis, which has length 4, so that rule needs the trailing 1 to stretch over it.
  const divisor_case cases[] = {
      {"axis 1", {3}, {core::broadcast_kind::axis_aligned, 1}},
      {"axis 1, trailing 1", {3, 1}, {core::broadcast_kind::axis_aligned, 1}},
      {"right-aligned", {3, 1}, {core::broadcast_kind::right_aligned, -1}},
  };
  for (const divisor_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bounded_of_shape(c.shape, lo1, up1);
    auto node = make_division_op(a->output_port(0), b->output_port(0), false, c.spec);
    ASSERT_EQ(node->output_partial_shape(0), core::partial_shape_from_lengths({2, 3, 4}));
    graph::tensor_list lower = {testing::i32_tensor(std::vector<std::int32_t>(24), {2, 3, 4})};
    graph::tensor_list upper = {testing::i32_tensor(std::vector<std::int32_t>(24), {2, 3, 4})};
    ASSERT_TRUE(node->compute_lower_values(lower));
    ASSERT_TRUE(node->compute_upper_values(upper));
    EXPECT_EQ(testing::tensor_values(lower[0]), want_lower);
    EXPECT_EQ(testing::tensor_values(upper[0]), want_upper);
  }
}

TEST(DivisionBounds, BoundWalkThroughADivision) {
  auto a = testing::bounded_input({10, 7}, {20, 9});
  auto b = testing::bounded_input({2, 3}, {5, 3});
  auto node = make_division_op(a->output_port(0), b->output_port(0));
  // The test makes no compute call here: the walk from the output port has to obtain both ends
  // through the division. The first element gives 10 / 5 = 2 and 20 / 2 = 10, the second 7 / 3 = 2
  // and 9 / 3 = 3.
  const graph::output_bounds bounds = output_bounds_copy(node->output_port(0));
  EXPECT_EQ(testing::tensor_values(bounds.lower), (std::vector<std::int32_t>{2, 2}));
  EXPECT_EQ(testing::tensor_values(bounds.upper), (std::vector<std::int32_t>{10, 3}));
}

}  // namespace
}  // namespace inferium::ops
