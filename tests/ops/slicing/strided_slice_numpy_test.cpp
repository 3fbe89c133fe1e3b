// Strided slicing against numpy basic indexing: random data shapes and random lists of slice
// positions (plain slices with begin, end and step, ignored begins and ends, new axes, shrunk
// indices and an ellipsis), written once as a numpy program. Both host evaluation and shape
// inference over the same tensors must give numpy's result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
// Written as a Python list, because the text goes into the numpy program as the reshape argument.
// An empty vector gives [].
template <typename T>
std::string list_text(const std::vector<T>& values) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

std::string shape_line(const core::static_shape& shape) {
  std::ostringstream out;
  for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? " " : "") << shape[i];
  return out.str();
}

// Results are compared as text, so this must match the runner's line format exactly: lengths, a
// bar, then values, each separated by one space. Three elements could read "3|-50 -43 -36"; a
// scalar has nothing before the bar.
std::string result_line(const core::tensor_handle& t) {
  std::ostringstream out;
  out << shape_line(core::tensor_handle_shape(t)) << "|";
  const std::vector<std::int64_t> values = values_of<std::int64_t>(t);
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

// A slice uses up one data dimension and keeps it, a shrink uses one up and drops it, a new axis
// uses none and adds a length of 1, and an ellipsis covers the dimensions that the other positions
// leave.
enum class position_kind { slice, new_axis, shrink, ellipsis };

// The lists and masks have one entry per slice position, not per data dimension. The two counts
// drift apart as soon as a new axis or an ellipsis appears.
struct slice_case {
  core::static_shape shape;
  std::vector<std::int64_t> begin, end, stride;
  strided_slice_masks masks;
  std::string index;  // the numpy index expression
};

// Draws the data shape first, then a shuffled list of position kinds, and finally the values of
// each position. The numpy index is written in the same loop, so both descriptions come from the
// same draws.
slice_case random_case(std::mt19937& rng) {
  // Both bounds are inclusive.
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  slice_case c;
  const auto rank = static_cast<std::size_t>(uniform(1, 4));
  for (std::size_t k = 0; k < rank; ++k)
    c.shape.push_back(static_cast<std::uint64_t>(uniform(0, 9) == 0 ? 0 : uniform(1, 6)));
  std::vector<position_kind> kinds;
  // The number of positions that use up a data dimension. It may be less than the rank; dimensions
  // left over are taken whole.
  const auto real = static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(rank)));
  for (std::size_t k = 0; k < real; ++k)
    kinds.push_back(uniform(0, 3) == 0 ? position_kind::shrink : position_kind::slice);
  for (std::int64_t k = uniform(0, 2); k > 0; --k) kinds.push_back(position_kind::new_axis);
  // At most one, because numpy rejects an index with two ellipses.
  const bool ellipsis = uniform(0, 2) == 0;
  if (ellipsis) kinds.push_back(position_kind::ellipsis);
  std::shuffle(kinds.begin(), kinds.end(), rng);
  const std::size_t n = kinds.size();
  c.begin.assign(n, 0);
  c.end.assign(n, 0);
  c.stride.assign(n, 1);
  for (std::vector<std::int64_t>* mask :
       {&c.masks.begin, &c.masks.end, &c.masks.new_axis, &c.masks.shrink_axis, &c.masks.ellipsis}) {
    mask->assign(n, 0);
  }
  std::size_t k = 0;  // data dimension
  std::ostringstream index;
  index << "(";
  for (std::size_t j = 0; j < n; ++j) {
    switch (kinds[j]) {
      case position_kind::new_axis:
        c.masks.new_axis[j] = 1;
        // Values under a new axis are ignored.
        c.begin[j] = uniform(-9, 9);
        index << "np.newaxis,";
        break;
      case position_kind::ellipsis:
        c.masks.ellipsis[j] = 1;
        index << "Ellipsis,";
        // Skips the dimensions the ellipsis covers, possibly none: with rank 4 and two real
        // positions it skips 2. Otherwise later positions would draw their values from the length
        // of the wrong dimension.
        k += rank - real;
        break;
      case position_kind::shrink: {
        const auto length = static_cast<std::int64_t>(c.shape[k]);
        // An empty axis has no valid index and numpy would raise an error, so the length becomes 1
        // before the range of the index is computed.
        if (length == 0) c.shape[k] = 1;
        const std::int64_t l = static_cast<std::int64_t>(c.shape[k]);
        c.masks.shrink_axis[j] = 1;
        c.begin[j] = uniform(-l, l - 1);
        // A shrink position takes just the element at begin, so a random end must make no
        // difference.
        c.end[j] = uniform(-9, 9);
        index << c.begin[j] << ",";
        ++k;
        break;
      }
      case position_kind::slice: {
        const auto l = static_cast<std::int64_t>(c.shape[k]);
        // The step is 1 to 3 in either direction and never 0, which numpy refuses.
        std::int64_t s = uniform(1, 3);
        if (uniform(0, 1) == 1) s = -s;
        c.stride[j] = s;
        // Python moves a negative-step start before the axis to the end of an empty slice, where the
        // begin clamp takes the first element; such starts are left out of the table.
        c.begin[j] = s < 0 ? uniform(-l, l + 2) : uniform(-l - 2, l + 2);
        // Reaches two past either end, so clamping is covered too: for length 4 the range is -6 to
        // 6.
        c.end[j] = uniform(-l - 2, l + 2);
        const bool no_begin = uniform(0, 3) == 0;
        const bool no_end = uniform(0, 3) == 0;
        // A mask entry of 1 makes the operation ignore the value, which stays random in the list
        // while numpy is given None.
        c.masks.begin[j] = no_begin ? 1 : 0;
        c.masks.end[j] = no_end ? 1 : 0;
        index << "slice(" << (no_begin ? std::string("None") : std::to_string(c.begin[j])) << ","
              << (no_end ? std::string("None") : std::to_string(c.end[j])) << "," << s << "),";
        ++k;
        break;
      }
    }
  }
  // Each item ends with a comma, so a single one still forms a tuple, as in (2,), and an empty
  // list of positions gives (), which selects the whole array.
  index << ")";
  c.index = index.str();
  return c;
}

core::tensor_handle i64_tensor(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return tensor_of(core::element_type_i64, shape, values);
}

graph::output_port i64_input(const core::partial_shape& shape) {
  return input_of(core::element_type_i64, shape);
}

TEST(StridedSliceNumpyTest, EvaluationAndShapeInferenceFollowNumpyIndexing) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // A fixed seed makes a case number from a failure repeatable. Another standard library may draw
  // different cases, since the distribution and shuffle algorithms are not fully specified.
  std::mt19937 rng(20261227);
  std::ostringstream program;
  std::vector<std::string> got;
  std::vector<std::string> inferred;
  std::vector<std::string> texts;
  for (int n = 0; n < 300; ++n) {
    const slice_case c = random_case(rng);
    std::uint64_t count = 1;
    for (std::uint64_t d : c.shape) count *= d;
    std::vector<std::int64_t> data(count);
    // Distinct values show which element was picked, and some are negative. The formula must stay
    // the same as in the numpy program below.
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::int64_t>(i) * 7 - 50;
    const core::static_shape list_shape{c.begin.size()};
    // The lists are declared by shape only, so evaluation and inference both have to take their
    // values from the tensors.
    auto node = make_strided_slice_op(i64_input(core::partial_shape_from_static_shape(c.shape)),
                                      i64_input(core::partial_shape_from_static_shape(list_shape)),
                                      i64_input(core::partial_shape_from_static_shape(list_shape)),
                                      i64_input(core::partial_shape_from_static_shape(list_shape)), c.masks);
    const graph::tensor_list inputs{i64_tensor(c.shape, data), i64_tensor(list_shape, c.begin),
                                    i64_tensor(list_shape, c.end), i64_tensor(list_shape, c.stride)};
    const core::tensor_handle result = evaluate(*node, core::element_type_i64, inputs);
    got.push_back(result_line(result));
    const vector_tensor_accessor accessor(inputs);
    const std::vector<core::partial_shape> shapes{
        core::partial_shape_from_static_shape(c.shape), core::partial_shape_from_static_shape(list_shape),
        core::partial_shape_from_static_shape(list_shape), core::partial_shape_from_static_shape(list_shape)};
    const core::partial_shape shape = infer_strided_slice_shape(*node, shapes, accessor)[0];
    // A shape that is not fully known is kept as bracketed text, which cannot equal numpy's line
    // and so shows up as a failed case.
    inferred.push_back(core::partial_shape_is_static(shape)
                           ? shape_line(core::partial_shape_to_lengths(shape))
                           : core::partial_shape_to_text(shape));
    texts.push_back(c.index + " of " + list_text(c.shape));
    // Each case calls out once, which keeps the result lines in step with got, inferred and texts.
    program << "a = np.arange(" << count << ", dtype=np.int64).reshape(" << list_text(c.shape)
            << ") * 7 - 50\n"
            << "out(a[" << c.index << "])\n";
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  // Must hold before the loop, which uses one index for all the lists.
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) {
    EXPECT_EQ(got[c], expected[c]) << "case " << c << ": " << texts[c];
    // The part before the bar is the shape, the only thing inference has to match.
    EXPECT_EQ(inferred[c], expected[c].substr(0, expected[c].find('|'))) << "case " << c << ": " << texts[c];
  }
}

}  // namespace
}  // namespace inferium::ops
