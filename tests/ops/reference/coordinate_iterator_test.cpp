/*
 * Checks the row-major walk over the coordinates of a shape and the helpers that turn coordinates
 * into element offsets and strides. The iterator tests compare small walks with coordinates found
 * by division or by hand, and they pin down the end state, which compares equal across shapes. The
 * offset tests use short worked tables, then lengths near 2^64, where a product has to be refused
 * instead of wrapping.
 */
#include "inferium/ops/reference/coordinate_iterator.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// Coordinate of linear row-major index `index` in `shape`, by repeated division.
coordinate coordinate_of_index(std::uint64_t index, const shape_lengths& shape) {
  coordinate c(shape.size());
  // The last axis varies fastest, so it is peeled off first: index 5 in {2, 3} gives 5 % 3 = 2,
  // then 5 / 3 = 1 and 1 % 2 = 1, hence {1, 2}. Lengths must not be zero here.
  for (std::size_t i = shape.size(); i-- > 0;) {
    c[i] = index % shape[i];
    index /= shape[i];
  }
  return c;
}

TEST(CoordinateIteratorTest, RangeVisitsEveryCoordinateInRowMajorOrderThenEnds) {
  const std::vector<shape_lengths> shapes = {{},           {1}, {5},       {2, 3}, {3, 1, 4},
                                             {2, 2, 2, 3}, {0}, {2, 0, 3}, {4, 0}};
  for (const shape_lengths& shape : shapes) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    coordinate_range range(shape);
    const coordinate_iterator end = range.end();
    std::uint64_t visited = 0;
    for (coordinate_iterator it = range.begin(); it.not_equal(end); it.increment()) {
      // This has to abort the test, not just record a failure: it stops a walk that runs too far
      // and keeps zero-length shapes away from the division below.
      ASSERT_LT(visited, shape_element_count(shape));
      EXPECT_EQ(*it, coordinate_of_index(visited, shape));
      ++visited;
    }
    EXPECT_EQ(visited, shape_element_count(shape));
  }
}

TEST(CoordinateIteratorTest, EndStateAndStepsAtTheEnd) {
  const shape_lengths scalar;
  coordinate_iterator s(scalar);
  EXPECT_FALSE(s.at_end());
  EXPECT_TRUE((*s).empty());
  s.increment();
  EXPECT_TRUE(s.at_end());

  const shape_lengths empty = {3, 0};
  EXPECT_TRUE(coordinate_iterator(empty).at_end());
  EXPECT_TRUE(coordinate_iterator(empty).equal(coordinate_end_sentinel()));

  const shape_lengths shape = {2, 3};
  coordinate_iterator it(shape);
  for (int i = 0; i < 6; ++i) it.increment();
  EXPECT_TRUE(it.at_end());
  // The wrapped coordinate looks like the start, so only at_end tells the two apart.
  EXPECT_EQ(*it, (coordinate{0, 0}));
  it.increment();
  EXPECT_TRUE(it.at_end());
  EXPECT_EQ(*it, (coordinate{0, 0}));

  coordinate_iterator p(shape);
  const coordinate_iterator before = p.post_increment();
  EXPECT_EQ(*before, (coordinate{0, 0}));
  EXPECT_EQ(*p, (coordinate{0, 1}));
  EXPECT_TRUE(coordinate_iterator(shape, true).at_end());
}

TEST(CoordinateIteratorTest, AdvanceFromAxisCarriesLeftAndLeavesLaterAxes) {
  // The returned value is the axis where the carry came to rest, or the rank, 3, when it ran off
  // the left. From {0, 2, 3} on axis 1, 2 + 1 wraps to 0 and axis 0 becomes 1, so 0 is returned
  // and the last 3 stays.
  struct advance_case {
    coordinate start;
    std::uint64_t axis;
    coordinate after;
    std::uint64_t returned;
    bool at_end;
  };
  const shape_lengths shape = {2, 3, 4};
  const std::vector<advance_case> cases = {
      {{0, 2, 3}, 1, {1, 0, 3}, 0, false}, {{1, 2, 0}, 1, {0, 0, 0}, 3, true},
      {{0, 0, 2}, 1, {0, 1, 2}, 1, false}, {{0, 1, 3}, 2, {0, 2, 0}, 1, false},
      {{1, 1, 1}, 0, {0, 1, 1}, 3, true},
  };
  for (const advance_case& c : cases) {
    // A start has to lie inside the shape, or the walk below would never meet it: past the end the
    // coordinate stays at zeros.
    coordinate_iterator it(shape);
    while (*it != c.start) it.increment();
    EXPECT_EQ(it.advance_from_axis(c.axis), c.returned);
    EXPECT_EQ(*it, c.after);
    EXPECT_EQ(it.at_end(), c.at_end);
  }
  const shape_lengths scalar;
  coordinate_iterator s(scalar);
  EXPECT_EQ(s.advance_from_axis(0), 0u);
  EXPECT_TRUE(s.at_end());
}

TEST(CoordinateIteratorTest, EqualityComparesShapeContentAndCoordinates) {
  // Separate objects with equal lengths, so comparing shapes by address would fail here.
  const shape_lengths a = {2, 3};
  const shape_lengths b = {2, 3};
  const shape_lengths c = {3, 2};
  coordinate_iterator ia(a), ib(b), ic(c);
  EXPECT_TRUE(ia.equal(ib));
  EXPECT_FALSE(ia.equal(ic));
  ib.increment();
  EXPECT_FALSE(ia.equal(ib));
  ia.increment();
  EXPECT_TRUE(ia.equal(ib));
  EXPECT_FALSE(ia.equal(coordinate_end_sentinel()));
  EXPECT_FALSE(coordinate_end_sentinel().equal(ia));
  // At the end neither the shape nor the coordinate counts any more.
  coordinate_iterator ea(a, true), ec(c, true);
  EXPECT_TRUE(ea.equal(ec));
  EXPECT_TRUE(ea.equal(coordinate_end_sentinel()));
  EXPECT_TRUE(coordinate_end_sentinel().equal(ec));
}

TEST(CoordinateIteratorTest, SharedEndIsOneObjectAcrossThreads) {
  // Each thread fills its own slot, so no lock is needed, and the joins come before the slots are
  // read.
  const coordinate_iterator* seen[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = &coordinate_end_sentinel(); });
  for (std::thread& t : threads) t.join();
  coordinate_range range({1});
  for (const coordinate_iterator* p : seen) EXPECT_EQ(p, &range.end());
  EXPECT_TRUE(range.end().at_end());
}

TEST(CoordinateOffsetTest, BroadcastOffsetAlignsRightAndSkipsUnitAxes) {
  // Axes are matched from the right. For {1, 2, 3} in {3, 1, 4} the unit axis adds nothing and the
  // offset is 1 * 4 + 3 = 7; for {5, 1, 2} in {2, 3} the leading 5 is dropped, giving 1 * 3 + 2 =
  // 5.
  struct offset_case {
    coordinate coord;
    shape_lengths shape;
    std::uint64_t offset;
  };
  const std::vector<offset_case> cases = {
      {{1, 2, 3}, {3, 1, 4}, 7},
      {{5, 1, 2}, {2, 3}, 5},
      {{4, 2}, {}, 0},
      {{}, {}, 0},
      {{1, 2, 3}, {2, 3, 4}, 1 * 12 + 2 * 4 + 3},
      {{1, 2, 3}, {1, 1, 1}, 0},
      {{0, 1, 0}, {1, 5, 1}, 1},
  };
  for (const offset_case& c : cases) EXPECT_EQ(broadcast_coordinate_offset(c.coord, c.shape), c.offset);
  EXPECT_THROW(broadcast_coordinate_offset({1}, {2, 2}), std::invalid_argument);
}

TEST(CoordinateOffsetTest, DotStridesAndRowMajorStrides) {
  EXPECT_EQ(coordinate_dot_strides({}, {}), 0u);
  EXPECT_EQ(coordinate_dot_strides({1, 2, 3}, {12, 4, 1}), 23u);
  EXPECT_EQ(row_major_element_strides({2, 3, 4}), (std::vector<std::uint64_t>{12, 4, 1}));
  EXPECT_EQ(row_major_element_strides({}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(shape_element_count({}), 1u);
  EXPECT_EQ(shape_element_count({2, 0, 3}), 0u);
}

TEST(CoordinateOffsetTest, CountsAndStridesBeyond64BitsAreRefused) {
  constexpr std::uint64_t p32 = std::uint64_t{1} << 32;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // Element counts that would wrap: 2^32 * 2^32 = 2^64, 3 * 2^63, (2^64 - 1) * 2 and 2 * 2^64.
  for (const shape_lengths& shape : {shape_lengths{p32, p32}, shape_lengths{3, std::uint64_t{1} << 63},
                                     shape_lengths{top, 2}, shape_lengths{2, p32, p32}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_THROW(shape_element_count(shape), core::check_failure_error);
  }
  // Strides that would wrap: the stride of axis 0 is 2^32 * 2^32 or 2^63 * 2.
  for (const shape_lengths& shape :
       {shape_lengths{2, p32, p32}, shape_lengths{1, std::uint64_t{1} << 63, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_THROW(row_major_element_strides(shape), core::check_failure_error);
  }
  // Counts that just fit: 2^32 * (2^32 - 1) and 2^64 - 1 itself.
  EXPECT_EQ(shape_element_count({p32, p32 - 1}), p32 * (p32 - 1));
  EXPECT_EQ(shape_element_count({top}), top);
  EXPECT_EQ(shape_element_count({1, top, 1}), top);
  // The first length never enters a stride, so it may be as large as the count allows.
  EXPECT_EQ(row_major_element_strides({top, 1}), (std::vector<std::uint64_t>{1, 1}));
  // The strides fit although the element count, 2^65 - 2^33, does not.
  EXPECT_EQ(row_major_element_strides({2, p32, p32 - 1}),
            (std::vector<std::uint64_t>{p32 * (p32 - 1), p32 - 1, 1}));
  // A zero length empties the shape whatever the others are.
  EXPECT_EQ(shape_element_count({p32, p32, 0}), 0u);
  EXPECT_EQ(shape_element_count({0, top, top}), 0u);
  EXPECT_NO_THROW(row_major_element_strides({0, p32, p32}));
}

}  // namespace
}  // namespace inferium::ops
