#include "inferium/ops/reference/axes_slice_copy.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "inferium/core/errors.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

std::vector<std::int32_t> iota_of(std::uint64_t count) {
  std::vector<std::int32_t> v(count);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

std::uint64_t count_of(const shape_lengths& s) {
  std::uint64_t n = 1;
  for (std::uint64_t l : s) n *= l;
  return n;
}

struct slice_case {
  shape_lengths source;
  shape_lengths destination;
  std::vector<std::int64_t> starts, steps, axes;
  std::vector<std::int32_t> expected;  // element values of an iota source
};

TEST(CopyAxesSliceTest, HandWorkedStartsAndClamps) {
  const slice_case cases[] = {
      // The last two of five.
      {{5}, {2}, {-2}, {1}, {0}, {3, 4}},
      // A start far below the axis clamps to 0; a negative step walks backwards from a clamped end.
      {{5}, {3}, {-10}, {2}, {0}, {0, 2, 4}},
      {{5}, {5}, {7}, {-1}, {0}, {4, 3, 2, 1, 0}},
      // A start past the end with a positive step leaves nothing to copy.
      {{5}, {0}, {7}, {1}, {0}, {}},
      // Axis -1 is the last axis; the first axis is copied whole.
      {{2, 4}, {2, 2}, {1}, {2}, {-1}, {1, 3, 5, 7}},
      // A later entry for the same axis replaces the earlier one.
      {{2, 4}, {1, 4}, {0, 1}, {1, 1}, {0, 0}, {4, 5, 6, 7}},
  };
  for (const slice_case& c : cases) {
    const std::vector<std::int32_t> source = iota_of(count_of(c.source));
    std::vector<std::int32_t> out(count_of(c.destination) + 1, -7);
    copy_axes_slice(source.data(), c.source, out.data(), c.destination, sizeof(std::int32_t), c.starts,
                    c.steps, c.axes);
    out.pop_back();
    EXPECT_EQ(out, c.expected);
  }
}

TEST(CopyAxesSliceTest, MatchesNumpySlicing) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct numpy_case {
    shape_lengths source;
    std::vector<std::int64_t> starts, steps, axes;
    const char* index;  // the same slice in numpy's notation
  };
  const numpy_case cases[] = {
      {{3, 4, 5}, {1, -1}, {1, -2}, {0, 2}, "[1::1, :, -1::-2]"},
      {{3, 4, 5}, {-3}, {1}, {1}, "[:, -3:, :]"},
      {{6, 2}, {4}, {-1}, {0}, "[4::-1, :]"},
      {{4, 3}, {0, 2}, {3, -1}, {0, 1}, "[0::3, 2::-1]"},
  };
  std::string program;
  for (const numpy_case& c : cases) {
    program += "out(np.arange(" + std::to_string(count_of(c.source)) + ").reshape(" + python_list(c.source) +
               ")" + c.index + ")\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].index);
    const numpy_array expected = parse_numpy_line(lines[i]);
    const std::vector<std::int32_t> source = iota_of(count_of(cases[i].source));
    std::vector<std::int32_t> out(count_of(expected.shape));
    copy_axes_slice(source.data(), cases[i].source, out.data(), expected.shape, sizeof(std::int32_t),
                    cases[i].starts, cases[i].steps, cases[i].axes);
    EXPECT_EQ(std::vector<double>(out.begin(), out.end()), expected.values);
  }
}

TEST(CopyAxesSliceTest, RefusesMismatchedListsAxesAndReadsOutsideTheSource) {
  const std::vector<std::int32_t> source = iota_of(10);
  std::vector<std::int32_t> out(10, -7);
  // Unequal lists, unequal ranks, an axis equal to the rank.
  EXPECT_THROW(copy_axes_slice(source.data(), {10}, out.data(), {2}, 4, {0}, {1, 1}, {0}),
               core::check_failure_error);
  EXPECT_THROW(copy_axes_slice(source.data(), {10}, out.data(), {2, 1}, 4, {0}, {1}, {0}),
               core::check_failure_error);
  EXPECT_THROW(copy_axes_slice(source.data(), {2, 5}, out.data(), {2, 5}, 4, {0}, {1}, {2}),
               core::check_failure_error);
  // A destination longer than the slice offers (start 8 by 1 gives two, not four; start 1 by -1
  // gives two, not three; a step of 5 on ten gives two, not three) is refused before any write.
  EXPECT_THROW(copy_axes_slice(source.data(), {10}, out.data(), {4}, 4, {8}, {1}, {0}),
               core::check_failure_error);
  EXPECT_THROW(copy_axes_slice(source.data(), {10}, out.data(), {3}, 4, {1}, {-1}, {0}),
               core::check_failure_error);
  EXPECT_THROW(copy_axes_slice(source.data(), {10}, out.data(), {3}, 4, {0}, {5}, {0}),
               core::check_failure_error);
  // An untouched axis copies from 0 by 1, so a destination longer than it is refused too.
  EXPECT_THROW(copy_axes_slice(source.data(), {2, 5}, out.data(), {3, 1}, 4, {0}, {1}, {1}),
               core::check_failure_error);
  EXPECT_EQ(out, std::vector<std::int32_t>(10, -7));
}

}  // namespace
}  // namespace inferium::ops
