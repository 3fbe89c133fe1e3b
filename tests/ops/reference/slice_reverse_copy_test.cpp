/*
 * Checks strided slicing and axis reversal, first as separate steps and then combined through a
 * slice_plan. slice_run_range describes a box as runs along the innermost axis, copy_strided_box
 * copies such a box into a dense output, and reverse_copy mirrors chosen axes. Inputs count up
 * from 0, and expected elements are found by mapping each output index back to an input index.
 * Outputs that must stay unwritten are filled beforehand with a value the input does not hold.
 */
#include "inferium/ops/reference/slice_reverse_copy.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// The empty shape of a scalar counts as one element, and a zero length makes the count 0, which
// keeps the checking loops from running.
std::uint64_t count_of(const shape_lengths& s) {
  std::uint64_t n = 1;
  for (std::uint64_t l : s) n *= l;
  return n;
}

std::vector<std::int32_t> iota_values(std::uint64_t count) {
  std::vector<std::int32_t> v(count);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Row-major coordinates, innermost axis first: index 8 over {4, 6} gives column 2 and row 1. Each
// length must be non-zero, since it is used as a divisor.
std::vector<std::uint64_t> split_index(std::uint64_t index, const shape_lengths& shape) {
  std::vector<std::uint64_t> c(shape.size());
  for (std::size_t i = shape.size(); i-- > 0;) {
    c[i] = index % shape[i];
    index /= shape[i];
  }
  return c;
}

std::uint64_t join_index(const std::vector<std::uint64_t>& c, const shape_lengths& shape) {
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) index = index * shape[i] + c[i];
  return index;
}

TEST(SliceRunRangeTest, RunsOfAStridedBox) {
  // The arguments are shape, lower, upper and steps, with upper exclusive. Rows 1 and 3 and
  // columns 0 and 3 are selected, so the runs start at 1 * 6 + 0 = 6 and 3 * 6 + 0 = 18, with two
  // elements each, 3 apart.
  slice_run_range runs({4, 6}, {1, 0}, {4, 6}, {2, 3});
  copy_run r = runs.current();
  EXPECT_EQ(r.start, 6u);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.stride, 3u);
  EXPECT_EQ(r.reversed, 0);
  // The range starts on its first run, so current is read before advance; advance returns false
  // once no run is left.
  ASSERT_TRUE(runs.advance());
  r = runs.current();
  EXPECT_EQ(r.start, 18u);
  EXPECT_EQ(r.count, 2u);
  EXPECT_FALSE(runs.advance());
  // The step need not divide the extent: indices 0, 2 and 4 lie below 5, so the count rounds up to
  // 3.
  EXPECT_EQ(slice_run_range({9}, {0}, {5}, {2}).current().count, 3u);
  // The four lists must have equal length. Here lower, steps and shape in turn are too short.
  EXPECT_THROW(slice_run_range({4, 6}, {0}, {4, 6}, {1, 1}), std::invalid_argument);
  EXPECT_THROW(slice_run_range({4, 6}, {0, 0}, {4, 6}, {1}), std::invalid_argument);
  EXPECT_THROW(slice_run_range({4}, {0, 0}, {4, 6}, {1, 1}), std::invalid_argument);
}

TEST(CopyStridedBoxTest, BoxesMatchNaiveIndexing) {
  struct box_case {
    shape_lengths shape;
    std::vector<std::uint64_t> lower, upper, steps;
  };
  // The last box has lower equal to upper on axis 0, so it selects nothing and the copy must leave
  // the output alone.
  const std::vector<box_case> cases = {{{4, 6}, {1, 0}, {3, 6}, {1, 2}},
                                       {{4, 6}, {0, 1}, {4, 6}, {3, 2}},
                                       {{5}, {1}, {5}, {3}},
                                       {{3, 4, 5}, {0, 1, 2}, {3, 4, 5}, {2, 2, 2}},
                                       {{2, 3, 2, 3}, {1, 0, 0, 1}, {2, 3, 2, 3}, {1, 2, 1, 1}},
                                       {{4, 6}, {2, 0}, {2, 6}, {1, 1}}};
  for (const box_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + ::testing::PrintToString(c.lower));
    shape_lengths extents;
    for (std::size_t i = 0; i < c.shape.size(); ++i) {
      std::uint64_t n = 0;
      // Counts by walking the axis, so the expected extent does not rest on a rounding formula.
      // From 1 below 5 by 3 visits 1 and 4, giving 2. A zero step would never end.
      for (std::uint64_t x = c.lower[i]; x < c.upper[i]; x += c.steps[i]) ++n;
      extents.push_back(n);
    }
    const std::vector<std::int32_t> in = iota_values(count_of(c.shape));
    // One extra element of -1 sits behind the output and catches a write past its end.
    std::vector<std::int32_t> out(count_of(extents) + 1, -1);
    copy_strided_box(in.data(), out.data(), c.shape, c.lower, c.upper, c.steps, extents, 4);
    for (std::uint64_t o = 0; o < count_of(extents); ++o) {
      std::vector<std::uint64_t> x = split_index(o, extents);
      // Turns the output coordinate into the input coordinate in place: lower plus coordinate
      // times step.
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = c.lower[i] + x[i] * c.steps[i];
      EXPECT_EQ(out[o], in[join_index(x, c.shape)]);
    }
    EXPECT_EQ(out.back(), -1);
  }
  const std::vector<std::int32_t> in = iota_values(24);
  std::vector<std::int32_t> out(6);
  copy_strided_box(in.data(), out.data(), {4, 6}, {1, 0}, {3, 6}, {1, 2}, {2, 3}, 4);
  // Row 1 starts at 6 and row 2 at 12; step 2 takes three elements from each.
  EXPECT_EQ(out, (std::vector<std::int32_t>{6, 8, 10, 12, 14, 16}));
  std::int32_t scalar = 0;
  // With rank 0 there are no axes to walk, yet one element is copied, the one the input pointer
  // points to.
  copy_strided_box(in.data() + 5, &scalar, {}, {}, {}, {}, {}, 4);
  EXPECT_EQ(scalar, 5);
}

TEST(CopyStridedBoxTest, BadBoxesFailBeforeWriting) {
  const std::vector<std::int32_t> in = iota_values(24);
  std::vector<std::int32_t> out(8, -1);
  EXPECT_THROW(copy_strided_box(in.data(), out.data(), {4, 6}, {1}, {3, 6}, {1, 2}, {2, 3}, 4),
               core::check_failure_error);
  try {
    // The extents passed in must agree with the box, which yields {2, 3}; the message has to show
    // both the computed and the given shape.
    copy_strided_box(in.data(), out.data(), {4, 6}, {1, 0}, {3, 6}, {1, 2}, {2, 2}, 4);
    FAIL() << "no failure";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("[2,3]"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("[2,2]"), std::string::npos) << e.what();
  }
  // With step 2 only rows 1 and 3 would be read, both inside the input, and the extents match. The
  // upper bound 5 beyond length 4 is the one reason to fail.
  EXPECT_THROW(copy_strided_box(in.data(), out.data(), {4, 6}, {1, 0}, {5, 6}, {2, 2}, {2, 3}, 4),
               core::check_failure_error);
  EXPECT_THROW(copy_strided_box(in.data(), out.data(), {4, 6}, {1, 0}, {3, 6}, {1, 0}, {2, 3}, 4),
               core::check_failure_error);
  // The extent of 0 fits a box that selects nothing, but a lower bound above the upper one is
  // still an error and not an empty slice.
  EXPECT_THROW(copy_strided_box(in.data(), out.data(), {4, 6}, {3, 0}, {1, 6}, {1, 1}, {0, 6}, 4),
               core::check_failure_error);
  EXPECT_EQ(out, std::vector<std::int32_t>(8, -1));
}

TEST(ReverseCopyTest, ReversedAxesMatchMirroredIndexing) {
  struct reverse_case {
    shape_lengths shape;
    axis_set axes;
  };
  const std::vector<reverse_case> cases = {{{2, 3}, {1}},
                                           {{2, 3}, {0}},
                                           {{2, 3}, {0, 1}},
                                           {{7}, {0}},
                                           {{2, 3, 4}, {0, 2}},
                                           {{2, 3, 4}, {1}},
                                           {{3, 1, 2, 2}, {0, 1, 2, 3}},
                                           {{2, 3, 4}, {}}};
  for (const reverse_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + ::testing::PrintToString(c.axes));
    const std::vector<std::int32_t> in = iota_values(count_of(c.shape));
    std::vector<std::int32_t> out(in.size());
    reverse_copy(in.data(), out.data(), c.shape, c.shape, c.axes, 4);
    for (std::uint64_t o = 0; o < out.size(); ++o) {
      std::vector<std::uint64_t> x = split_index(o, c.shape);
      // Mirrors the coordinate within its axis. For shape {2, 3, 4} with axes 0 and 2 reversed,
      // (0, 1, 1) reads (1, 1, 2).
      for (std::int64_t a : c.axes) x[a] = c.shape[a] - 1 - x[a];
      EXPECT_EQ(out[o], in[join_index(x, c.shape)]);
    }
  }
  // (a b c / d e f) with axis 1 reversed gives (c b a / f e d).
  const std::vector<std::uint8_t> letters = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::vector<std::uint8_t> flipped(6);
  // The output shape {3, 2} differs from the input shape but has the same six elements, and that
  // is enough. Mirroring follows the input shape. The next call has only four output elements and
  // fails.
  reverse_copy(letters.data(), flipped.data(), {2, 3}, {3, 2}, {1}, 1);
  EXPECT_EQ(std::string(flipped.begin(), flipped.end()), "cbafed");
  EXPECT_THROW(reverse_copy(letters.data(), flipped.data(), {2, 3}, {2, 2}, {1}, 1),
               core::check_failure_error);
  // An axis outside the rank raises std::invalid_argument, not the check failure that a wrong
  // element count gives. axis_flags_from_set reports it the same way below.
  EXPECT_THROW(reverse_copy(letters.data(), flipped.data(), {2, 3}, {2, 3}, {2}, 1), std::invalid_argument);
  std::uint8_t untouched = 'z';
  // A zero length means no elements, so not even the single output byte may change.
  reverse_copy(letters.data(), &untouched, {2, 0}, {0}, {0}, 1);
  EXPECT_EQ(untouched, 'z');
  EXPECT_THROW(axis_flags_from_set(2, {2}), std::invalid_argument);
  EXPECT_EQ(axis_flags_from_set(3, {0, 2}), (std::vector<std::int32_t>{1, 0, 1}));
}

TEST(StridedSliceCopyTest, SliceReshapeAndReverse) {
  const std::vector<std::int32_t> in = iota_values(24);  // [4, 6]
  // Rows 1 and 2, columns 0, 2, 4, first axis reversed.
  slice_plan plan{{1, 0}, {3, 6}, {1, 2}, {2, 3}, {2, 3}, {0}};
  std::vector<std::int32_t> out(6);
  strided_slice_copy(in.data(), out.data(), {4, 6}, plan, 4);
  // The slice alone is 6 8 10 / 12 14 16; reversing axis 0 swaps its two rows.
  EXPECT_EQ(out, (std::vector<std::int32_t>{12, 14, 16, 6, 8, 10}));
  // The same slice read as [2, 1, 3] with the last axis reversed.
  plan.final_shape = {2, 1, 3};
  // Reverse axes are numbered in the final shape, not in the slice: axis 2 exists only after the
  // reshape to [2, 1, 3].
  plan.reverse_axes = {2};
  strided_slice_copy(in.data(), out.data(), {4, 6}, plan, 4);
  EXPECT_EQ(out, (std::vector<std::int32_t>{10, 8, 6, 16, 14, 12}));
  // An empty slice writes nothing; a final shape of another count fails.
  std::vector<std::int32_t> untouched(6, -1);
  slice_plan empty{{1, 0}, {1, 6}, {1, 1}, {0, 6}, {0, 6}, {}};
  strided_slice_copy(in.data(), untouched.data(), {4, 6}, empty, 4);
  EXPECT_EQ(untouched, std::vector<std::int32_t>(6, -1));
  // Four elements cannot hold the six of the slice. Axis 2 is also out of range for {2, 2}, so the
  // expected error type fixes that the count is checked before the axes.
  plan.final_shape = {2, 2};
  EXPECT_THROW(strided_slice_copy(in.data(), out.data(), {4, 6}, plan, 4), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
