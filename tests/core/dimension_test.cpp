/*
 * Checks interval arithmetic on lengths and the dimensions built on it, which pair an interval
 * with an optional shared symbol. Worked examples fix single edge cases, and a grid of intervals
 * is compared with references computed in 128-bit integers, where the sums and products cannot
 * overflow. Symbols form classes through parent links, so several tests look at the links after a
 * lookup or a merge as well as at the returned interval. The text tests at the end cover parsing,
 * rejection and printing of the same intervals.
 */
#include "inferium/core/dimension.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

// U as an upper end means no limit. As a lower end it leaves nothing to hold, which is why {U, U}
// stands for the empty interval.
constexpr std::int64_t U = interval_unbounded;
const dimension_interval empty_interval{U, U};

// Leaves the symbol null, for tests where only the interval matters.
dimension dim(std::int64_t lo, std::int64_t hi) { return {dimension_interval{lo, hi}, nullptr}; }

// Exact references over 128-bit integers: the true sums, differences and products, with every value
// at or beyond the unbounded marker read as unbounded and a negative bound clamped to 0.
using i128 = __int128;
// The comparison with U comes before the cast, so a value too large for 64 bits is never narrowed.
std::int64_t saturate(i128 v) { return v >= U ? U : (v < 0 ? 0 : static_cast<std::int64_t>(v)); }

// Clamping comes before the order test, so -5 and -3 become {0, 0} instead of an empty interval,
// while 7 and 3 are still reversed and give the empty one.
dimension_interval reference_make(i128 lo, i128 hi) {
  std::int64_t l = saturate(lo), h = saturate(hi);
  if (h < l) return empty_interval;
  return {l, h};
}

// A value grid that exercises the saturation edges.
const std::vector<std::int64_t> grid_values = {0, 1, 2, 3, 7, 1000, U / 7, U / 3, U / 2, U / 2 + 1, U - 1, U};

// Pairs up the grid values: 77 ordered pairs plus the empty interval make 78 intervals, so the
// grid test covers 78 x 78 operand pairs.
std::vector<dimension_interval> grid_intervals() {
  std::vector<dimension_interval> out{empty_interval};
  for (std::int64_t lo : grid_values) {
    for (std::int64_t hi : grid_values) {
      // A lower end of U is left out because {U, U} is already the first element.
      if (lo <= hi && lo != U) out.push_back({lo, hi});
    }
  }
  return out;
}

TEST(IntervalMake, Cases) {
  struct row {
    std::int64_t a, b;
    dimension_interval expected;
  };
  const row rows[] = {
      {7, 3, empty_interval}, {5, U, {5, U}}, {-5, -3, {0, 0}},
      {-5, 4, {0, 4}},        {0, 0, {0, 0}}, {U, U, empty_interval},
  };
  for (const row& r : rows) {
    EXPECT_EQ(interval_make(r.a, r.b), r.expected) << r.a << " " << r.b;
  }
  EXPECT_EQ(interval_from_value(-4), (dimension_interval{0, 0}));
  EXPECT_EQ(interval_from_value(9), (dimension_interval{9, 9}));
  // U as a single value would fill both ends, and {U, U} is the empty interval.
  EXPECT_TRUE(interval_is_empty(interval_from_value(U)));
}

TEST(IntervalSize, EmptyUnboundedAndFinite) {
  EXPECT_EQ(interval_size(empty_interval), 0);
  EXPECT_EQ(interval_size({5, U}), U);
  // The size counts both ends, so U - 1 - 0 + 1 reaches U: a finite interval can report the same
  // size as an unbounded one.
  EXPECT_EQ(interval_size({0, U - 1}), U);
  EXPECT_EQ(interval_size({3, 7}), 5);
  EXPECT_TRUE(interval_is_static({4, 4}));
  // Equal ends are not enough to be static, as the empty interval has them too.
  EXPECT_FALSE(interval_is_static(empty_interval));
}

TEST(IntervalArithmetic, WorkedExamples) {
  EXPECT_EQ(interval_add({5, U}, {1, 2}), (dimension_interval{6, U}));
  // The lower end 5 - U is negative and clamps to 0; the upper end is 9 - 1 = 8.
  EXPECT_EQ(interval_sub({5, 9}, {1, U}), (dimension_interval{0, 8}));
  // Both differences, 2 - 9 and 3 - 4, are negative. They clamp to length 0 and do not make the
  // result empty.
  EXPECT_EQ(interval_sub({2, 3}, {4, 9}), (dimension_interval{0, 0}));
  EXPECT_EQ(interval_mul({0, 4}, {3, U}), (dimension_interval{0, U}));
  // Both ends overflow: the lower product saturates too, which is the empty interval.
  EXPECT_TRUE(interval_is_empty(interval_mul({U / 2, U / 2}, {3, 3})));
  EXPECT_TRUE(interval_is_empty(interval_add({U - 1, U - 1}, {5, 5})));
}

TEST(IntervalArithmetic, MatchesExactArithmeticOverGrid) {
  const auto intervals = grid_intervals();
  for (const auto& a : intervals) {
    for (const auto& b : intervals) {
      SCOPED_TRACE(::testing::Message() << a << " " << b);
      // Emptiness has to be settled first, since the ends of the empty interval would otherwise be
      // used as numbers: {U, U} minus {5, 5} would come out as {U - 5, U}, which is not empty.
      const bool any_empty = interval_is_empty(a) || interval_is_empty(b);
      // Sum: an unbounded end stays unbounded; finite ends add exactly and saturate.
      dimension_interval add =
          any_empty ? empty_interval
                    : reference_make(i128(a.min) + b.min,
                                     (a.max == U || b.max == U) ? i128(U) : i128(a.max) + b.max);
      EXPECT_EQ(interval_add(a, b), add);
      // Difference: the smallest and largest values of x - y, clamped at 0; an unbounded top stays.
      dimension_interval sub =
          any_empty ? empty_interval
                    : reference_make(i128(a.min) - b.max,
                                     a.max == U && a.max > b.min ? i128(U) : i128(a.max) - b.min);
      EXPECT_EQ(interval_sub(a, b), sub);
      // Product: a zero top wins over an unbounded one.
      i128 hi = (a.max == 0 || b.max == 0) ? 0 : (a.max == U || b.max == U) ? i128(U) : i128(a.max) * b.max;
      // For {0, 0} times {3, U} the top is 0 and the product {0, 0}. Testing for U before zero
      // would give {0, U}.
      dimension_interval mul = any_empty ? empty_interval : reference_make(i128(a.min) * b.min, hi);
      EXPECT_EQ(interval_mul(a, b), mul);
      // Intersection and containment against the set view.
      dimension_interval both =
          any_empty ? empty_interval : reference_make(std::max(a.min, b.min), std::min(a.max, b.max));
      // For disjoint operands the larger minimum exceeds the smaller maximum, and reference_make
      // turns that into the empty interval: {0, 1} and {3, 7} give 3 above 1.
      EXPECT_EQ(interval_intersect(a, b), both);
      // The raw ends are compared with no special case for empty operands. The empty interval
      // therefore counts as contained in itself and in any interval with an unbounded top, but not
      // in {0, 7}.
      bool contains = a.min <= b.min && b.max <= a.max && b.min <= a.max && a.min <= b.max;
      EXPECT_EQ(interval_contains(a, b), contains);
    }
  }
}

TEST(IntervalPrint, ShowsUnboundedTop) {
  std::ostringstream out;
  out << dimension_interval{3, 7} << dimension_interval{2, U};
  EXPECT_EQ(out.str(), "[3, 7][2, ...]");
}

TEST(DimensionConstruct, LengthsAndBounds) {
  EXPECT_TRUE(dimension_is_fully_dynamic(dimension{}));
  EXPECT_TRUE(dimension_is_fully_dynamic(dimension_from_length(-1)));
  // Of the negative lengths tried here, -1 means unknown, while -2 is clamped to 0 like an
  // ordinary value.
  EXPECT_EQ(dimension_from_length(-2).interval, (dimension_interval{0, 0}));
  EXPECT_EQ(dimension_from_length(6).interval, (dimension_interval{6, 6}));
  // Here -1 means a missing bound: 0 when it is the lower one, U when it is the upper one.
  EXPECT_EQ(dimension_from_bounds(-1, -1).interval, (dimension_interval{0, U}));
  EXPECT_EQ(dimension_from_bounds(2, -1).interval, (dimension_interval{2, U}));
  EXPECT_TRUE(interval_is_empty(dimension_from_bounds(5, 2).interval));
}

TEST(DimensionQueries, LengthsAndStaticness) {
  struct row {
    dimension_interval i;
    std::int64_t min_length, max_length;
    bool dynamic, is_static;
  };
  const row rows[] = {
      {{4, 4}, 4, 4, false, true},
      {{2, 5}, 2, 5, true, false},
      {{3, U}, 3, -1, true, false},
      {empty_interval, -1, -1, true, false},
  };
  // A maximum length of -1 is reported for an unbounded top and for the empty interval alike. The
  // minimum tells them apart: 3 for {3, U}, -1 for the empty one. The empty interval also counts
  // as dynamic, so asking for its single length throws.
  for (const row& r : rows) {
    const dimension d{r.i, nullptr};
    SCOPED_TRACE(::testing::Message() << r.i);
    EXPECT_EQ(dimension_min_length(d), r.min_length);
    EXPECT_EQ(dimension_max_length(d), r.max_length);
    EXPECT_EQ(dimension_is_dynamic(d), r.dynamic);
    EXPECT_EQ(dimension_is_static(d), r.is_static);
    if (r.is_static) {
      EXPECT_EQ(dimension_length(d), r.i.min);
    } else {
      EXPECT_THROW(dimension_length(d), general_error);
    }
  }
}

// Adding or subtracting 0 and multiplying by 1 cannot change the length, so the result may still
// claim to be the same symbol. With any other operand the length may differ, and keeping the
// symbol would state a false equality.
TEST(DimensionArithmetic, NeutralOperandKeepsTheOtherWithItsSymbol) {
  const symbol_ref s = std::make_shared<symbol_node>();
  const dimension a{dimension_interval{2, 5}, s};
  EXPECT_EQ(dimension_add(a, dim(0, 0)).symbol, s);
  EXPECT_EQ(dimension_add(dim(0, 0), a).symbol, s);
  EXPECT_EQ(dimension_subtract(a, dim(0, 0)).symbol, s);
  EXPECT_EQ(dimension_multiply(a, dim(1, 1)).symbol, s);
  EXPECT_EQ(dimension_multiply(dim(1, 1), a).symbol, s);
  // Any other operand gives the plain interval result without a symbol.
  const dimension sum = dimension_add(a, dim(1, 2));
  EXPECT_EQ(sum.interval, (dimension_interval{3, 7}));
  EXPECT_FALSE(dimension_has_symbol(sum));
  // No shortcut for a zero first operand of a subtraction.
  const dimension diff = dimension_subtract(dim(0, 0), a);
  // 0 - 5 and 0 - 2 both clamp to 0.
  EXPECT_EQ(diff.interval, (dimension_interval{0, 0}));
  EXPECT_FALSE(dimension_has_symbol(diff));
  EXPECT_EQ(dimension_multiply(dim(2, 3), dim(4, U)).interval, (dimension_interval{8, U}));
}

// The quotient keeps the values whose product with the divisor lies in the input. In 5..9 the
// multiples of 2 are 6 and 8, which gives {3, 4}; in 4..5 there is no multiple of 3, so the result
// is empty. The full range {0, U} comes back unchanged, whereas {3, U} divided by 2 gets a finite
// top.
TEST(DimensionDivide, WorkedExamples) {
  const symbol_ref s = std::make_shared<symbol_node>();
  struct row {
    dimension_interval in;
    std::int64_t k;
    dimension_interval expected;
  };
  const row rows[] = {
      {{5, 9}, 2, {3, 4}},
      {{4, 5}, 3, empty_interval},            // ceil 2 above floor 1
      {{3, U}, 2, {2, 4611686018427387904}},  // the unbounded top is divided like any value
      {{0, U}, 3, {0, U}},
      {{0, U}, 0, {0, U}},
      {{6, 6}, 0, {0, U}},  // no quotient exists: nothing is claimed about the length
      {{2, U}, 0, {0, U}},
      {empty_interval, 2, empty_interval},
      {{12, 12}, U, empty_interval},  // ceil 1 above floor 0
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.in << " / " << r.k);
    const dimension q = dimension_divide({r.in, s}, r.k);
    EXPECT_EQ(q.interval, r.expected);
    EXPECT_FALSE(dimension_has_symbol(q));
  }
  // Division by 1 is the one case here that keeps the symbol, as it leaves the length as it was.
  const dimension same = dimension_divide({{4, 9}, s}, 1);
  EXPECT_EQ(same.interval, (dimension_interval{4, 9}));
  EXPECT_EQ(same.symbol, s);
  // A negative divisor is an error, unlike 0, which gives the full range.
  EXPECT_THROW(dimension_divide(dim(4, 4), -2), check_failure_error);
}

TEST(DimensionDivide, MatchesExactCeilAndFloorOnSmallIntervals) {
  // Starts at 2 because a divisor of 1 returns the input itself, symbol included.
  for (std::int64_t k = 2; k <= 7; ++k) {
    for (std::int64_t lo = 0; lo <= 30; ++lo) {
      for (std::int64_t hi = lo; hi <= 30; ++hi) {
        if (lo == 0 && hi == U) continue;
        // Adding k - 1 before the integer division rounds up. For 7..8 and k = 3 this gives 9 / 3
        // = 3 above 8 / 3 = 2, so the quotient is empty.
        const std::int64_t ceil_lo = (lo + k - 1) / k, floor_hi = hi / k;
        const dimension_interval expected =
            ceil_lo > floor_hi ? empty_interval : dimension_interval{ceil_lo, floor_hi};
        ASSERT_EQ(dimension_divide(dim(lo, hi), k).interval, expected) << lo << ".." << hi << " / " << k;
      }
    }
  }
}

TEST(DimensionSymbols, RootIsFoundAndPathsAreHalved) {
  // Chain d -> c -> b -> a.
  auto a = std::make_shared<symbol_node>();
  auto b = std::make_shared<symbol_node>(symbol_node{a});
  auto c = std::make_shared<symbol_node>(symbol_node{b});
  auto d = std::make_shared<symbol_node>(symbol_node{c});
  // The lookup also writes: it points d at its grandparent b and goes on from there to the root a.
  // Later lookups from d therefore take fewer steps.
  EXPECT_EQ(dimension_symbol_root(d), a);
  EXPECT_EQ(d->parent, b);  // skipped over c
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(dimension_symbol_root(nullptr), nullptr);
  EXPECT_TRUE(dimension_symbols_equal(c, d));
  // Two missing symbols are not equal, because having no symbol says nothing about two lengths
  // being the same.
  EXPECT_FALSE(dimension_symbols_equal(nullptr, nullptr));
  EXPECT_FALSE(dimension_symbols_equal(a, nullptr));
}

TEST(DimensionSymbols, MergePutsFirstClassUnderSecondRoot) {
  auto a_root = std::make_shared<symbol_node>();
  auto a = std::make_shared<symbol_node>(symbol_node{a_root});
  auto b_root = std::make_shared<symbol_node>();
  auto b = std::make_shared<symbol_node>(symbol_node{b_root});
  // Both arguments are children, yet the link is made between their roots, so each whole class
  // moves and not just the node passed in.
  dimension_symbols_merge(a, b);
  EXPECT_EQ(a_root->parent, b_root);
  EXPECT_EQ(b_root->parent, nullptr);
  EXPECT_TRUE(dimension_symbols_equal(a, b));
  // Linking a root to itself would leave a loop that a walk to the root could never leave.
  dimension_symbols_merge(b, a);  // same class already: no cycle
  EXPECT_EQ(b_root->parent, nullptr);
  dimension_symbols_merge(a, nullptr);
  EXPECT_EQ(dimension_symbol_root(a), b_root);
}

TEST(DimensionSymbols, LongChainIsReleasedWithoutDeepRecursion) {
  // Each merge of the growing class into a fresh one puts the old root under the new root.
  symbol_ref leaf = std::make_shared<symbol_node>();
  symbol_ref top = leaf;
  for (int i = 0; i < 1000000; ++i) {
    auto next = std::make_shared<symbol_node>();
    // Each node owns its parent through a shared pointer, so in the end the leaf alone keeps the
    // whole chain alive.
    top->parent = next;
    top = next;
  }
  std::weak_ptr<symbol_node> watch = top;
  top.reset();
  // Drops the last outside reference, which frees a million nodes in one go. If each destructor
  // released its parent by a nested call, the stack would have to hold a million frames.
  leaf.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(DimensionSymbols, ChooseRules) {
  auto x = std::make_shared<symbol_node>();
  auto y = std::make_shared<symbol_node>();
  auto x_child = std::make_shared<symbol_node>(symbol_node{x});
  struct row {
    symbol_ref a, b;
    bool prefer_second;
    symbol_ref expected;
  };
  const row rows[] = {
      {x, x_child, false, x}, {x, nullptr, false, x}, {x, y, true, y},
      {nullptr, y, false, y}, {x, y, false, nullptr}, {nullptr, nullptr, true, nullptr},
  };
  // x and x_child are in one class, so a symbol is returned without any preference. The unrelated
  // x and y give y when the second is preferred and null otherwise; a lone symbol wins over null.
  for (const row& r : rows) EXPECT_EQ(dimension_symbol_choose(r.a, r.b, r.prefer_second), r.expected);
}

TEST(DimensionMerge, IntersectsAndJoinsSymbols) {
  auto sa = std::make_shared<symbol_node>();
  auto sb = std::make_shared<symbol_node>();
  const dimension a{dimension_interval{2, 5}, sa};
  const dimension b{dimension_interval{4, 9}, sb};
  // The destination starts with an interval and symbol of its own, so anything left over from them
  // would show in the checks.
  dimension dst{dimension_interval{7, 7}, std::make_shared<symbol_node>()};
  ASSERT_TRUE(dimension_merge(dst, a, b));
  EXPECT_EQ(dst.interval, (dimension_interval{4, 5}));
  EXPECT_EQ(dimension_symbol_root(sa), sb);
  // The result carries the first input's symbol itself and not the root sb. Both belong to the
  // same class after the merge.
  EXPECT_EQ(dst.symbol, sa);

  // Disjoint: false, destination untouched.
  dimension keep{dimension_interval{1, 1}, sa};
  EXPECT_FALSE(dimension_merge(keep, dim(2, 3), dim(5, 6)));
  EXPECT_EQ(keep.interval, (dimension_interval{1, 1}));
  EXPECT_EQ(keep.symbol, sa);

  // Destination aliasing the second input, which alone carries a symbol.
  dimension d2{dimension_interval{0, U}, sb};
  ASSERT_TRUE(dimension_merge(d2, dim(3, 8), d2));
  // The old interval {0, U} takes part as an input, so it must be read before the result replaces
  // it.
  EXPECT_EQ(d2.interval, (dimension_interval{3, 8}));
  EXPECT_EQ(d2.symbol, sb);
}

TEST(DimensionBroadcastMerge, Cases) {
  enum class from { none, first, second };
  struct row {
    dimension_interval a, b;
    bool ok;
    dimension_interval expected;
    from symbol;
  };
  const dimension_interval untouched{9, 9};
  const row rows[] = {
      {{1, 1}, {4, 4}, true, {4, 4}, from::second},  // a broadcasts: copy of b
      {{4, 4}, {1, 1}, true, {4, 4}, from::first},   // b broadcasts: copy of a
      {{0, 3}, {1, 5}, true, {0, 5}, from::none},    // both may be 1: the hull, no symbol
      {{1, 1}, {1, 1}, true, {1, 1}, from::second},  // a static hull takes the chosen symbol
      {{2, 2}, {3, 3}, false, untouched, from::none},
      {{2, 6}, {4, 9}, true, {4, 6}, from::first},  // neither contains 1: merge (classes joined)
      {empty_interval, {4, 4}, false, untouched, from::none},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.a << " " << r.b);
    // Symbols are made afresh for each row, since a merging row links their classes and would
    // affect the rows after it.
    auto sa = std::make_shared<symbol_node>();
    auto sb = std::make_shared<symbol_node>();
    const symbol_ref expected = r.symbol == from::first ? sa : r.symbol == from::second ? sb : nullptr;
    // The start value {9, 9} without a symbol makes a failed row visible as untouched. In the
    // merging row {2, 6} and {4, 9} meet in {4, 6}.
    dimension dst{untouched, nullptr};
    EXPECT_EQ(dimension_broadcast_merge(dst, {r.a, sa}, {r.b, sb}), r.ok);
    EXPECT_EQ(dst.interval, r.expected);
    EXPECT_EQ(dst.symbol, expected);
  }
  // In place, destination aliasing the first input.
  dimension d{dimension_interval{1, 1}, nullptr};
  ASSERT_TRUE(dimension_broadcast_merge(d, d, dim(6, 6)));
  EXPECT_EQ(d.interval, (dimension_interval{6, 6}));
}

TEST(DimensionRelations, CompatibleContainsSameKind) {
  struct row {
    dimension_interval a, b;
    bool compatible, contains, same_kind;
  };
  const row rows[] = {
      {{2, 5}, {0, U}, true, false, true},
      {{0, U}, {2, 5}, true, true, true},
      {{3, 3}, {4, 4}, false, false, false},
      {{3, 3}, {3, 3}, true, true, true},
      {{2, 5}, {5, 9}, true, false, true},
      {empty_interval, {4, 4}, false, false, false},
      {empty_interval, empty_interval, false, true, true},
  };
  // Two dynamic dimensions are of the same kind whatever their bounds, while static ones need
  // equal lengths. The empty interval is compatible with nothing, itself included, because the
  // intersection is empty; it still contains itself.
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.a << " " << r.b);
    EXPECT_EQ(dimension_compatible(dim(r.a.min, r.a.max), dim(r.b.min, r.b.max)), r.compatible);
    EXPECT_EQ(dimension_contains(dim(r.a.min, r.a.max), dim(r.b.min, r.b.max)), r.contains);
    EXPECT_EQ(dimension_same_kind(dim(r.a.min, r.a.max), dim(r.b.min, r.b.max)), r.same_kind);
  }
  EXPECT_EQ(dimension_intersect(dim(2, 5), dim(4, 9)).interval, (dimension_interval{4, 5}));
}

TEST(DimensionText, Parse) {
  struct row {
    const char* text;
    dimension_interval expected;
  };
  const row rows[] = {
      {" 3..8 ", {3, 8}},
      {"3..", {3, U}},
      {"..8", {0, 8}},
      {"..", {0, U}},
      {"8..3", empty_interval},
      {"", {0, 0}},
      {"   ", {0, 0}},
      {"-1", {0, U}},
      {"?", {0, U}},
      {" 17\t", {17, 17}},
      {"3 .. 8", {3, 8}},
      {"99999999999999999999", empty_interval},  // beyond 64 bits reads as the unbounded marker
      {"2..99999999999999999999", {2, U}},
  };
  // A missing lower bound reads as 0 and a missing upper one as U. A number too large for 64 bits
  // becomes U: alone it fills both ends and gives the empty interval, after "2.." it is only an
  // open top.
  for (const row& r : rows) {
    EXPECT_EQ(dimension_from_text(r.text).interval, r.expected) << "'" << r.text << "'";
  }
}

TEST(DimensionText, RejectedTextsAreQuoted) {
  struct row {
    const char* text;
    const char* quoted;
  };
  const row rows[] = {
      {"-3", "-3"}, {" 3...8", ".8"}, {"x", "x"}, {"4..b", "b"}, {"a..4", "a"}, {"+2", "+2"}, {".", "."},
  };
  for (const row& r : rows) {
    try {
      dimension_from_text(r.text);
      ADD_FAILURE() << "accepted '" << r.text << "'";
    } catch (const check_failure_error& e) {
      // Searching with the quotes included requires the message to cite exactly the offending
      // piece. " 3...8" splits at its first two dots, which leaves ".8" as the upper bound.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + r.quoted + "'"), std::string::npos) << e.what();
    }
  }
}

TEST(DimensionText, PrintAndReadBack) {
  struct row {
    dimension_interval i;
    const char* text;
  };
  const row rows[] = {
      {{4, 4}, "4"}, {{3, 7}, "3..7"}, {{3, U}, "3.."}, {{0, 7}, "..7"}, {{0, U}, "?"}, {{0, 0}, "0"},
  };
  for (const row& r : rows) {
    const dimension d{r.i, nullptr};
    EXPECT_EQ(dimension_to_text(d), r.text);
    // Reading the printed text must return the same interval. A lower bound of 0 is dropped in
    // "..7", but {0, 0} prints as "0" because it is static.
    EXPECT_EQ(dimension_from_text(r.text).interval, r.i) << r.text;
  }
  // The empty interval stays out of the table above because it does not survive the round trip:
  // "?" reads back as {0, U}.
  EXPECT_EQ(dimension_to_text(dimension{empty_interval, nullptr}), "?");
}

}  // namespace
}  // namespace inferium::core
