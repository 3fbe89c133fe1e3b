// The resolved slice of a strided slice: hand-worked cases of begins, ends, steps and the five
// position sets, and the rejected argument lists.

#include "inferium/ops/slicing/strided_slice_spec.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// Each case resolves a shape, its begins, ends and steps, and five sets of positions into a
// strided_slice_spec and compares the whole record. Unlike 0/1 masks, the sets hold the position
// numbers themselves, so {0} means position 0. The expected record lists the begins, ends and
// steps per data axis, the shape of the slice, the output shape after axes are added or dropped,
// and the reversed axes. The last tests pass such a record to the copy kernel, which needs the
// same data shape the record was computed from.
struct spec_case {
  const char* name;
  core::static_shape shape;
  std::vector<std::int64_t> begin, end, stride;
  position_set begin_ignore, end_ignore, new_axes, shrink, ellipsis;
  strided_slice_spec expected;
};

class StridedSliceSpecTest : public ::testing::TestWithParam<spec_case> {};

TEST_P(StridedSliceSpecTest, ResolvesThePositions) {
  const spec_case& c = GetParam();
  const strided_slice_spec spec = compute_strided_slice_spec(
      c.shape, c.begin, c.end, c.stride, c.begin_ignore, c.end_ignore, c.new_axes, c.shrink, c.ellipsis);
  // Streaming the spec prints the resolved record when a case fails.
  EXPECT_EQ(spec, c.expected) << spec;
}

// Negative steps are stored as forward ones plus a reversed axis: 8 to 2 by -3 visits 8 and 5, so
// the record runs from 5 to 9 by 3 with axis 0 reversed. In "one_element" a step of 5 over 1 to 3
// becomes 1 to 2 by 1. In "shrink_negative" index -1 of 4 becomes 3 to 4, the given end is not
// used, and the axis stays in the slice shape but leaves the output shape. In
// "empty_dimension_backwards" the axis counts as reversed even with no elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedSliceSpecTest,
    ::testing::Values(
        spec_case{"step3", {10}, {2}, {8}, {3}, {}, {}, {}, {}, {}, {{2}, {8}, {3}, {2}, {2}, {}}},
        spec_case{"backwards", {10}, {8}, {2}, {-3}, {}, {}, {}, {}, {}, {{5}, {9}, {3}, {2}, {2}, {0}}},
        spec_case{"one_element", {5}, {1}, {3}, {5}, {}, {}, {}, {}, {}, {{1}, {2}, {1}, {1}, {1}, {}}},
        spec_case{"only_ellipsis",
                  {2, 3, 4},
                  {0},
                  {0},
                  {1},
                  {},
                  {},
                  {},
                  {},
                  {0},
                  {{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {2, 3, 4}, {2, 3, 4}, {}}},
        spec_case{"new_axis_then_trailing",
                  {2, 3},
                  {0, 0},
                  {0, 2},
                  {1, 1},
                  {},
                  {},
                  {0},
                  {},
                  {},
                  {{0, 0}, {2, 3}, {1, 1}, {2, 3}, {1, 2, 3}, {}}},
        spec_case{"ignored_begin_backwards",
                  {4},
                  {0},
                  {0},
                  {-1},
                  {0},
                  {0},
                  {},
                  {},
                  {},
                  {{0}, {4}, {1}, {4}, {4}, {0}}},
        spec_case{"shrink_negative",
                  {4, 2},
                  {-1},
                  {0},
                  {1},
                  {},
                  {},
                  {},
                  {0},
                  {},
                  {{3, 0}, {4, 2}, {1, 1}, {1, 2}, {2}, {}}},
        spec_case{"clamped_ends", {6}, {-100}, {100}, {2}, {}, {}, {}, {}, {}, {{0}, {6}, {2}, {3}, {3}, {}}},
        spec_case{"empty_forward", {6}, {4}, {2}, {1}, {}, {}, {}, {}, {}, {{4}, {2}, {1}, {0}, {0}, {}}},
        spec_case{"empty_dimension_backwards",
                  {0},
                  {0},
                  {0},
                  {-1},
                  {0},
                  {0},
                  {},
                  {},
                  {},
                  {{0}, {0}, {1}, {0}, {0}, {0}}},
        spec_case{"ellipsis_between",
                  {2, 3, 4, 5},
                  {1, 0, 1},
                  {2, 0, 3},
                  {1, 1, 1},
                  {},
                  {},
                  {},
                  {},
                  {1},
                  {{1, 0, 0, 1}, {2, 3, 4, 3}, {1, 1, 1, 1}, {1, 3, 4, 2}, {1, 3, 4, 2}, {}}}),
    [](const ::testing::TestParamInfo<spec_case>& info) { return std::string(info.param.name); });

TEST(StridedSliceSpecEquality, ComparesEveryMember) {
  strided_slice_spec a{{0}, {1}, {1}, {1}, {1}, {}};
  strided_slice_spec b = a;
  EXPECT_EQ(a, b);
  b.reversed_axes.insert(0);
  EXPECT_NE(a, b);
  // Resetting b first leaves the output shape as the only difference in the second comparison.
  b = a;
  b.output_shape = {1, 1};
  EXPECT_NE(a, b);
}

// There are no ignore sets here, because the test passes both of them empty for every row.
struct failure_case {
  const char* name;
  core::static_shape shape;
  std::vector<std::int64_t> begin, end, stride;
  position_set new_axes, shrink, ellipsis;
  const char* quoted;
};

class StridedSliceSpecFailureTest : public ::testing::TestWithParam<failure_case> {};

TEST_P(StridedSliceSpecFailureTest, RaisesACheckFailure) {
  const failure_case& c = GetParam();
  try {
    compute_strided_slice_spec(c.shape, c.begin, c.end, c.stride, {}, {}, c.new_axes, c.shrink, c.ellipsis);
    // Reaching this line means the arguments were accepted. FAIL returns from the test, so such a
    // row cannot pass silently.
    FAIL() << "no failure";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.quoted), std::string::npos) << e.what();
  }
}

// For a dimension of 4 a shrink index may run from -4 to 3, so 4 and -5 are the first values
// outside on either side. Each quoted text includes the offending numbers where the message
// carries them, which also fixes their order, as in "2 begin values but 1".
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedSliceSpecFailureTest,
    ::testing::Values(
        failure_case{"begin_end_lengths", {4}, {0, 1}, {1}, {1}, {}, {}, {}, "2 begin values but 1"},
        failure_case{"end_step_lengths", {4}, {0}, {1}, {1, 1}, {}, {}, {}, "1 end values but 2"},
        failure_case{"two_ellipses", {4, 4}, {0, 0}, {1, 1}, {1, 1}, {}, {}, {0, 1}, "more than one"},
        failure_case{"too_many_slices", {4}, {0, 0}, {1, 1}, {1, 1}, {}, {}, {}, "2 slices does not fit"},
        failure_case{"shrink_too_high", {4}, {4}, {0}, {1}, {}, {0}, {}, "shrink index 4"},
        failure_case{"shrink_too_low", {4}, {-5}, {0}, {1}, {}, {0}, {}, "shrink index -5"},
        failure_case{"zero_step", {4}, {0}, {4}, {0}, {}, {}, {}, "is 0"},
        // An ellipsis position that is also a new axis or a shrink would leave the
        // record's lists shorter than the main pass writes.
        failure_case{"ellipsis_and_new_axis",
                     {2, 3},
                     {0, 0},
                     {1, 1},
                     {1, 1},
                     {0},
                     {},
                     {0},
                     "also a new-axis or shrink"},
        failure_case{"ellipsis_and_shrink",
                     {2, 3},
                     {0, 0},
                     {1, 1},
                     {1, 1},
                     {},
                     {1},
                     {1},
                     "also a new-axis or shrink"}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

TEST(StridedSliceCopyKernel, CopiesBackwardsWithSteps) {
  const std::vector<std::int32_t> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The spec describes elements 5 and 8 with axis 0 reversed, so the kernel must undo that order
  // and write 8 first.
  const strided_slice_spec spec = compute_strided_slice_spec({10}, {8}, {2}, {-3}, {}, {}, {}, {}, {});
  // The fill value -1 does not occur in the data, so an element the kernel failed to write would
  // show.
  std::vector<std::int32_t> out(2, -1);
  strided_slice_copy_kernel(data.data(), out.data(), {10}, spec, sizeof(std::int32_t));
  EXPECT_EQ(out, (std::vector<std::int32_t>{8, 5}));
}

// Both shapes hold 6 elements, so a matching element count is not enough. The spec has one axis
// while {2, 3} has two, and the kernel must refuse the pair.
TEST(StridedSliceCopyKernel, RejectsASpecOfAnotherRank) {
  const std::vector<std::int32_t> data(6);
  const strided_slice_spec spec = compute_strided_slice_spec({6}, {0}, {6}, {1}, {}, {}, {}, {}, {});
  std::vector<std::int32_t> out(6);
  EXPECT_THROW(strided_slice_copy_kernel(data.data(), out.data(), {2, 3}, spec, 4),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
