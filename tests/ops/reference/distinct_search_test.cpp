/*
 * Checks the search for distinct elements, or distinct slices along an axis, against hand-worked
 * results and numpy's unique. A search yields one record per element or slice and one entry per
 * distinct value; the small helpers turn these into plain vectors, and distinct_output_shapes
 * derives the output shapes from the same result. Without sorting, entries come in order of first
 * occurrence; with sorting, in order of value. The numpy comparison is skipped where numpy is not
 * available.
 */
#include "inferium/ops/reference/distinct_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "inferium/core/errors.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

std::vector<std::int32_t> entry_positions(const distinct_search_result& r) {
  std::vector<std::int32_t> v;
  for (const position_record& e : r.entries) v.push_back(e.position);
  return v;
}
std::vector<std::int32_t> entry_counts(const distinct_search_result& r) {
  std::vector<std::int32_t> v;
  for (const position_record& e : r.entries) v.push_back(e.count);
  return v;
}
// Inverse indices by position.
std::vector<std::int32_t> inverse_by_position(const distinct_search_result& r) {
  // Records may be in sorted order, so each inverse index is stored at its record's own position
  // instead of being appended. This relies on the positions being a permutation of 0 to size - 1.
  std::vector<std::int32_t> v(r.records.size());
  for (const position_record& rec : r.records) v[static_cast<std::size_t>(rec.position)] = rec.inverse_index;
  return v;
}

TEST(DistinctSearchTest, FlattenedHandWorkedExamples) {
  const std::vector<std::int32_t> data{5, 3, 5, 1};
  const distinct_search_result first =
      dispatch_distinct_search(core::element_type_i32, data.data(), {4}, std::nullopt, false);
  // 5 is first seen at 0, 3 at 1 and 1 at 3. The second 5, at position 2, only raises the count of
  // entry 0, so its inverse index is 0 again.
  EXPECT_EQ(entry_positions(first), (std::vector<std::int32_t>{0, 1, 3}));
  EXPECT_EQ(entry_counts(first), (std::vector<std::int32_t>{2, 1, 1}));
  EXPECT_EQ(inverse_by_position(first), (std::vector<std::int32_t>{0, 1, 0, 2}));
  const distinct_search_result sorted =
      dispatch_distinct_search(core::element_type_i32, data.data(), {4}, std::nullopt, true);
  std::vector<std::int32_t> order;
  for (const position_record& r : sorted.records) order.push_back(r.position);
  // By value the elements are 1, 3, 5, 5. The equal fives keep their input order, 0 before 2,
  // which is why the entry for 5 reports its first position.
  EXPECT_EQ(order, (std::vector<std::int32_t>{3, 1, 0, 2}));
  EXPECT_EQ(entry_positions(sorted), (std::vector<std::int32_t>{3, 1, 0}));
  EXPECT_EQ(entry_counts(sorted), (std::vector<std::int32_t>{1, 1, 2}));
  const distinct_shapes shapes = distinct_output_shapes(sorted, {4}, std::nullopt);
  EXPECT_EQ(shapes.values, core::static_shape{3});
  EXPECT_EQ(shapes.entries, core::static_shape{3});
  EXPECT_EQ(shapes.inverse, core::static_shape{4});
}

TEST(DistinctSearchTest, SingleElementsSlicesAndEmptySlices) {
  const std::vector<float> one{2.0f};
  // Without an axis the input is flattened and the values have rank 1; with an axis the values
  // keep the rank of the input.
  for (std::optional<std::int64_t> axis : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1}}) {
    const distinct_search_result r =
        dispatch_distinct_search(core::element_type_f32, one.data(), {1, 1, 1}, axis, true);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.records[0].inverse_index, 0);
    const distinct_shapes s = distinct_output_shapes(r, {1, 1, 1}, axis);
    EXPECT_EQ(s.values, axis ? (core::static_shape{1, 1, 1}) : core::static_shape{1});
    EXPECT_EQ(s.inverse, core::static_shape{1});
  }
  // [[1, 2], [1, 2], [0, 5]] along axis 0 and axis 1.
  const std::vector<std::int64_t> rows{1, 2, 1, 2, 0, 5};
  const distinct_search_result by_row =
      dispatch_distinct_search(core::element_type_i64, rows.data(), {3, 2}, 0, true);
  // Rows compare element by element from the left, so (0, 5) at position 2 sorts before (1, 2),
  // whose entry starts at position 0 and counts two rows.
  EXPECT_EQ(entry_positions(by_row), (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(entry_counts(by_row), (std::vector<std::int32_t>{1, 2}));
  const distinct_shapes row_shapes = distinct_output_shapes(by_row, {3, 2}, 0);
  EXPECT_EQ(row_shapes.values, (core::static_shape{2, 2}));
  EXPECT_EQ(row_shapes.inverse, core::static_shape{3});
  // Axis -1 is the last one. The columns (1, 1, 0) and (2, 2, 5) differ, so both are kept and the
  // shape stays {3, 2}.
  const distinct_search_result by_column =
      dispatch_distinct_search(core::element_type_i64, rows.data(), {3, 2}, -1, true);
  EXPECT_EQ(by_column.entries.size(), 2u);
  EXPECT_EQ(distinct_output_shapes(by_column, {3, 2}, -1).values, (core::static_shape{3, 2}));
  // Three slices without elements are all equal.
  const distinct_search_result empty =
      dispatch_distinct_search(core::element_type_i64, nullptr, {3, 0}, 0, false);
  EXPECT_EQ(entry_counts(empty), std::vector<std::int32_t>{3});
  EXPECT_EQ(distinct_output_shapes(empty, {3, 0}, 0).values, (core::static_shape{1, 0}));
  // No elements at all: no entries.
  const distinct_search_result none =
      dispatch_distinct_search(core::element_type_i64, nullptr, {0}, std::nullopt, true);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(distinct_output_shapes(none, {0}, std::nullopt).inverse, core::static_shape{0});
}

TEST(DistinctSearchTest, ByteTypesZerosAndNan) {
  // The same bytes order differently by type: 0x80 is -128 as i8 and comes first, but 128 as u8
  // and comes last.
  const std::vector<std::uint8_t> bytes{0x7f, 0x80, 0x00};
  EXPECT_EQ(
      entry_positions(dispatch_distinct_search(core::element_type_i8, bytes.data(), {3}, std::nullopt, true)),
      (std::vector<std::int32_t>{1, 2, 0}));
  EXPECT_EQ(
      entry_positions(dispatch_distinct_search(core::element_type_u8, bytes.data(), {3}, std::nullopt, true)),
      (std::vector<std::int32_t>{2, 0, 1}));
  const std::vector<std::uint8_t> flags{1, 0, 1};
  EXPECT_EQ(entry_positions(
                dispatch_distinct_search(core::element_type_boolean, flags.data(), {3}, std::nullopt, true)),
            (std::vector<std::int32_t>{1, 0}));
  // The two zeros differ in their bits but compare equal, so a bytewise comparison would wrongly
  // give two entries.
  const std::vector<float> zeros{0.0f, -0.0f};
  for (bool sorted : {false, true}) {
    EXPECT_EQ(entry_counts(
                  dispatch_distinct_search(core::element_type_f32, zeros.data(), {2}, std::nullopt, sorted)),
              std::vector<std::int32_t>{2});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> with_nan{nan, 1.0f, nan, 1.0f, nan};
  // Unsorted: every NaN is an entry of its own.
  EXPECT_EQ(entry_counts(
                dispatch_distinct_search(core::element_type_f32, with_nan.data(), {5}, std::nullopt, false)),
            (std::vector<std::int32_t>{1, 2, 1, 1}));
  // Sorted: NaN orders after every number and the NaNs form one entry, as numpy's unique gives.
  const distinct_search_result sorted =
      dispatch_distinct_search(core::element_type_f32, with_nan.data(), {5}, std::nullopt, true);
  // The entry for 1.0 starts at position 1 and the joint NaN entry at position 0, the first NaN in
  // the input.
  EXPECT_EQ(entry_positions(sorted), (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(entry_counts(sorted), (std::vector<std::int32_t>{2, 3}));
}

TEST(DistinctSearchTest, RefusedTypesAndAxes) {
  const std::vector<std::uint8_t> bytes{1, 2};
  for (core::element_type t : {core::element_type_u4, core::element_type_i4, core::element_type_f8e4m3,
                               core::element_type_string, core::element_type_undefined}) {
    EXPECT_ANY_THROW(dispatch_distinct_search(t, bytes.data(), {2}, std::nullopt, true)) << t;
  }
  // For rank 2 the accepted axes run from -2 to 1; this call and the last one in the test lie just
  // outside at either end.
  EXPECT_THROW(dispatch_distinct_search(core::element_type_u8, bytes.data(), {1, 2}, 2, true),
               core::check_failure_error);
  // More records than 32-bit positions hold are refused before any element is read.
  const std::uint64_t too_many = distinct_record_limit + 1;
  EXPECT_THROW(dispatch_distinct_search(core::element_type_u8, nullptr, {too_many}, std::nullopt, true),
               core::check_failure_error);
  // The slices hold no elements, yet there is still one record per slice, so the limit applies to
  // the slice count and not to the amount of data.
  EXPECT_THROW(dispatch_distinct_search(core::element_type_u8, nullptr, {too_many, 0}, 0, false),
               core::check_failure_error);
  // 2^40 * 2^40 = 2^80 wraps to 0 in 64 bits and would pass for an empty input if the product were
  // not checked.
  EXPECT_THROW(
      dispatch_distinct_search(core::element_type_u8, nullptr,
                               {std::uint64_t{1} << 40, std::uint64_t{1} << 40}, std::nullopt, false),
      core::check_failure_error);
  EXPECT_THROW(dispatch_distinct_search(core::element_type_u8, bytes.data(), {1, 2}, -3, true),
               core::check_failure_error);
}

TEST(DistinctSearchTest, MatchesNumpyUnique) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // The fixed seed keeps the data the same from run to run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  struct search_case {
    core::static_shape shape;
    std::optional<std::int64_t> axis;
    bool sorted;
    std::vector<float> data;
  };
  // The data stays empty here and is filled in the loop below, once the element count is known.
  std::vector<search_case> cases = {
      {{60}, std::nullopt, true, {}}, {{60}, std::nullopt, false, {}}, {{4, 5, 3}, std::nullopt, true, {}},
      {{12, 2}, 0, true, {}},         {{12, 2}, 0, false, {}},         {{2, 9, 2}, 1, true, {}},
      {{3, 10}, -1, false, {}},
  };
  std::string program;
  for (search_case& c : cases) {
    std::uint64_t n = 1;
    for (std::uint64_t l : c.shape) n *= l;
    // Only five values are drawn, so 60 elements are bound to repeat. Small whole numbers also
    // survive the trip through program text exactly.
    std::uniform_int_distribution<int> pick(-2, 2);
    c.data.resize(n);
    for (float& v : c.data) v = static_cast<float>(pick(rng));
    // The Python text for all cases is gathered into one program, so numpy is started once.
    program +=
        "a = np.array(" + python_list(c.data) + ", dtype=np.float32).reshape(" + python_list(c.shape) + ")\n";
    program += "u, i, v, n = np.unique(a, return_index=True, return_inverse=True, return_counts=True" +
               (c.axis ? ", axis=" + std::to_string(*c.axis) : std::string()) + ")\n";
    // numpy's unique returns its entries in order of value, so the unsorted cases have to be
    // renumbered before comparing.
    if (!c.sorted) {
      // First-occurrence order: entries by their first position.
      program += "o = np.argsort(i, kind='stable'); r = np.empty_like(o); r[o] = np.arange(len(o))\n";
      // Here o lists the entries by first position and r maps an old entry number to its new one.
      // For {5, 3, 5, 1}, i = [3, 1, 0] and v = [2, 1, 2, 0] give r = [2, 1, 0], and v becomes [0,
      // 1, 0, 2].
      program += "i = i[o]; n = n[o]; v = r[v.reshape(-1)]\n";
    }
    // Three lines per case, in the order positions, inverse, counts; the comparison loop indexes
    // them as 3k, 3k + 1 and 3k + 2.
    program += "out(i)\nout(np.asarray(v).reshape(-1))\nout(n)\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // A short output has to end the test here, or the indexing below would run past the lines.
  ASSERT_EQ(lines.size(), 3 * cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const search_case& c = cases[k];
    SCOPED_TRACE(k);
    const distinct_search_result r =
        dispatch_distinct_search(core::element_type_f32, c.data.data(), c.shape, c.axis, c.sorted);
    auto as_doubles = [](const std::vector<std::int32_t>& v) {
      return std::vector<double>(v.begin(), v.end());
    };
    EXPECT_EQ(as_doubles(entry_positions(r)), parse_numpy_line(lines[3 * k]).values);
    EXPECT_EQ(as_doubles(inverse_by_position(r)), parse_numpy_line(lines[3 * k + 1]).values);
    EXPECT_EQ(as_doubles(entry_counts(r)), parse_numpy_line(lines[3 * k + 2]).values);
  }
}

}  // namespace
}  // namespace inferium::ops
