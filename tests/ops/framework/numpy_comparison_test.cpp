// Host evaluation of the data-moving operations and the reductions against numpy, on random
// tables of shapes: each test writes one numpy program for all its cases, runs it once with the
// system's Python and compares the printed results with the operation's outputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/reduction/reduce_logical_or_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/reduce_min_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
// Writes a Python list literal. An empty vector gives "[]", which array_text relies on:
// reshape([]) turns a single value into a scalar array.
template <typename T>
std::string list_text(const std::vector<T>& values) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

// The values are in row-major order, the order numpy's reshape fills by default. The explicit
// dtype matters for empty lists, which numpy would otherwise make floating point.
std::string array_text(const std::vector<std::int64_t>& values, const core::static_shape& shape) {
  std::ostringstream out;
  out << "np.array(" << list_text(values) << ", dtype=np.int64).reshape(" << list_text(shape) << ")";
  return out.str();
}

// The line out(a) prints for a tensor of signed 64-bit values.
std::string result_line(const core::tensor_handle& t) {
  std::ostringstream out;
  const core::static_shape& shape = core::tensor_handle_shape(t);
  // The shape goes before the bar and the values after it, so shape {2, 3} holding 1 to 6 gives "2
  // 3|1 2 3 4 5 6". With the shape in the text, two results with equal values but different shapes
  // do not compare equal. A scalar has nothing before the bar.
  for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? " " : "") << shape[i];
  out << "|";
  const std::vector<std::int64_t> values = values_of<std::int64_t>(t);
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

// Both rank bounds are inclusive, and a rank of 0 gives a scalar shape. Lengths start at 1, so a
// test that wants an empty axis has to set the 0 itself.
core::static_shape random_shape(std::mt19937& rng, int min_rank, int max_rank, int max_length) {
  const int rank = std::uniform_int_distribution<int>(min_rank, max_rank)(rng);
  core::static_shape shape;
  for (int i = 0; i < rank; ++i) shape.push_back(std::uniform_int_distribution<int>(1, max_length)(rng));
  return shape;
}

// Draws one value for each element: a scalar shape keeps the product at 1 and gets one value, a
// shape with a zero length gets none.
std::vector<std::int64_t> random_values(std::mt19937& rng, const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  std::vector<std::int64_t> v(n);
  for (auto& x : v) x = std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng);
  return v;
}

graph::output_port port_of(const core::static_shape& shape) {
  return input_of(core::element_type_i64, core::partial_shape_from_static_shape(shape));
}

// The element type has to stay 64-bit signed, because result_line reads the elements back as
// std::int64_t.
core::tensor_handle i64_tensor(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return tensor_of(core::element_type_i64, shape, values);
}

class NumpyComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no test reaches the Python
    // call without numpy.
    if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  }
  // GoogleTest builds a new fixture for each test, so each one starts from this same seed and its
  // cases do not depend on which tests ran before. Adding or removing a draw changes all later
  // cases of that test.
  std::mt19937 rng{20261226};
};

// The batch count never exceeds the axis, and the indices repeat the data's leading batch lengths.
// With data {2, 3, 4}, axis 2, batch 1 and extra {2}, the indices are {2, 2} and the result is {2,
// 3, 2}.
TEST_F(NumpyComparisonTest, GatherWithBatchDimensions) {
  std::ostringstream program;
  std::vector<std::string> got;
  for (int c = 0; c < 60; ++c) {
    const core::static_shape data_shape = random_shape(rng, 1, 4, 4);
    const auto rank = static_cast<int>(data_shape.size());
    const int axis = std::uniform_int_distribution<int>(0, rank - 1)(rng);
    const int batch = std::uniform_int_distribution<int>(0, axis)(rng);
    core::static_shape indices_shape(data_shape.begin(), data_shape.begin() + batch);
    const core::static_shape extra = random_shape(rng, 0, 2, 3);
    indices_shape.insert(indices_shape.end(), extra.begin(), extra.end());
    // This call only provides the right number of entries; the loop below overwrites them with
    // valid indices.
    std::vector<std::int64_t> indices = random_values(rng, indices_shape);
    const auto a = static_cast<std::int64_t>(data_shape[axis]);
    // Indices run from -a to a - 1, where a negative one counts from the end: for length 4, -1 and
    // 3 name the same element.
    for (auto& v : indices) v = std::uniform_int_distribution<std::int64_t>(-a, a - 1)(rng);
    const std::vector<std::int64_t> data = random_values(rng, data_shape);
    auto node = make_gather_op_3(port_of(data_shape), port_of(indices_shape), port_of({}), batch);
    // The operation gets the axis as a negative scalar while numpy gets the non-negative one, so
    // axis 1 of rank 3 is passed as -2. Both must name the same axis.
    got.push_back(result_line(evaluate(
        *node, core::element_type_i64,
        {i64_tensor(data_shape, data), i64_tensor(indices_shape, indices), i64_tensor({}, {axis - rank})})));
    // np.take has no batch argument, so the program folds the batch axes into one, takes from each
    // entry separately with the axis lowered by b, stacks the pieces and restores the batch
    // lengths. Without batch axes that folding would add an axis of length 1, hence the direct
    // call.
    program << "d = " << array_text(data, data_shape) << "\ni = " << array_text(indices, indices_shape)
            << "\n"
            << "b = " << batch << "\nax = " << axis << "\n"
            << "if b == 0:\n  out(np.take(d, i, axis=ax))\nelse:\n"
            << "  D = d.reshape((-1,) + d.shape[b:]); I = i.reshape((-1,) + i.shape[b:])\n"
            << "  r = np.stack([np.take(D[q], I[q], axis=ax - b) for q in range(D.shape[0])])\n"
            << "  out(r.reshape(d.shape[:b] + r.shape[1:]))\n";
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  // A stop here is needed when the counts differ, since the loop below indexes both lists by case
  // number.
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

TEST_F(NumpyComparisonTest, Concatenation) {
  std::ostringstream program;
  std::vector<std::string> got;
  for (int c = 0; c < 60; ++c) {
    const core::static_shape base = random_shape(rng, 1, 4, 4);
    const int axis = std::uniform_int_distribution<int>(0, static_cast<int>(base.size()) - 1)(rng);
    const int count = std::uniform_int_distribution<int>(1, 4)(rng);
    graph::output_port_list ports;
    graph::tensor_list tensors;
    program << "out(np.concatenate([";
    for (int k = 0; k < count; ++k) {
      // The pieces differ from the base shape on the joined axis alone. Its length may be 0, so
      // empty pieces occur: base {2, 3} on axis 1 with lengths 0 and 2 gives {2, 2}.
      core::static_shape shape = base;
      shape[axis] = std::uniform_int_distribution<int>(0, 3)(rng);
      const std::vector<std::int64_t> values = random_values(rng, shape);
      ports.push_back(port_of(shape));
      tensors.push_back(i64_tensor(shape, values));
      // The comma left after the last array is valid in a Python list.
      program << array_text(values, shape) << ",";
    }
    program << "], axis=" << axis << "))\n";
    auto node = make_concatenation_op(ports, axis);
    got.push_back(result_line(evaluate(*node, core::element_type_i64, tensors)));
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

TEST_F(NumpyComparisonTest, SliceWithStepsAndReversedAxes) {
  std::ostringstream program;
  std::vector<std::string> got;
  for (int c = 0; c < 80; ++c) {
    const core::static_shape shape = random_shape(rng, 1, 4, 6);
    const auto rank = static_cast<int>(shape.size());
    std::vector<std::int64_t> axes;
    for (int a = 0; a < rank; ++a) {
      // Each axis is sliced with a chance of two in three; the ones left out must come through
      // whole.
      if (std::uniform_int_distribution<int>(0, 2)(rng) != 0) axes.push_back(a);
    }
    if (axes.empty()) axes.push_back(0);
    // Shuffling gives the operation its axes out of order. Starts, stops and steps are filled in
    // this same order, so entry i of each belongs to axes[i] and not to axis i.
    std::shuffle(axes.begin(), axes.end(), rng);
    std::vector<std::int64_t> starts, stops, steps;
    // One text per axis in axis order, with ":" standing for an axis that is not sliced.
    std::vector<std::string> index(rank, ":");
    for (std::int64_t a : axes) {
      const auto n = static_cast<std::int64_t>(shape[a]);
      std::int64_t step = std::uniform_int_distribution<std::int64_t>(1, 3)(rng);
      if (std::uniform_int_distribution<int>(0, 1)(rng) == 1) step = -step;
      // A start before the axis clamps onto its first element here but reads nothing in Python
      // when the step is negative: such starts are not drawn for negative steps.
      const std::int64_t start =
          std::uniform_int_distribution<std::int64_t>(step < 0 ? -n : -n - 2, n + 2)(rng);
      // Stops reach two places beyond either end, so clamping and empty results are covered. For
      // length 4, -1:-5:-2 starts at element 3, goes on to element 1 and stops there.
      const std::int64_t stop = std::uniform_int_distribution<std::int64_t>(-n - 2, n + 2)(rng);
      starts.push_back(start);
      stops.push_back(stop);
      steps.push_back(step);
      index[a] = std::to_string(start) + ":" + std::to_string(stop) + ":" + std::to_string(step);
    }
    const std::vector<std::int64_t> values = random_values(rng, shape);
    // The four parameter tensors are one-dimensional and equally long, with one entry per sliced
    // axis, so one shape serves them all.
    const core::static_shape k{axes.size()};
    auto node = make_slice_op(port_of(shape), port_of(k), port_of(k), port_of(k), port_of(k));
    got.push_back(result_line(evaluate(*node, core::element_type_i64,
                                       {i64_tensor(shape, values), i64_tensor(k, starts),
                                        i64_tensor(k, stops), i64_tensor(k, steps), i64_tensor(k, axes)})));
    program << "out(" << array_text(values, shape) << "[";
    // Writing the texts by axis number undoes the shuffle, as a Python subscript goes by position.
    for (int a = 0; a < rank; ++a) program << (a ? "," : "") << index[a];
    program << "])\n";
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

TEST_F(NumpyComparisonTest, Transpose) {
  std::ostringstream program;
  std::vector<std::string> got;
  for (int c = 0; c < 60; ++c) {
    const core::static_shape shape = random_shape(rng, 1, 6, 4);
    std::vector<std::int64_t> order(shape.size());
    // Starting from the identity and shuffling it yields a permutation, so no axis is repeated or
    // missing. For shape {2, 3, 4} the order {2, 0, 1} gives {4, 2, 3}.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
    std::shuffle(order.begin(), order.end(), rng);
    const std::vector<std::int64_t> values = random_values(rng, shape);
    // The node is built from shapes alone; the order itself arrives as a tensor at evaluation.
    auto node = make_transpose_op(port_of(shape), port_of({order.size()}));
    got.push_back(result_line(evaluate(*node, core::element_type_i64,
                                       {i64_tensor(shape, values), i64_tensor({order.size()}, order)})));
    program << "out(np.transpose(" << array_text(values, shape) << ", " << list_text(order) << "))\n";
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

TEST_F(NumpyComparisonTest, MaximumMinimumAndLogicalOrReductions) {
  std::ostringstream program;
  std::vector<std::string> got;
  for (int c = 0; c < 90; ++c) {
    const core::static_shape shape = random_shape(rng, 1, 4, 4);
    const auto rank = static_cast<int>(shape.size());
    std::vector<std::int64_t> axes;
    for (int a = 0; a < rank; ++a) {
      // Odd cases name their axes from the end: with rank 3, axis 1 becomes -2. numpy receives the
      // same negative numbers.
      if (std::uniform_int_distribution<int>(0, 1)(rng) == 1) axes.push_back(a - (c % 2) * rank);
    }
    // At least one axis is always reduced. Axis 0 exists in each case because the rank starts at
    // 1.
    if (axes.empty()) axes.push_back(0);
    // The kind changes with each case and this flag after every three: cases 0 to 2 drop the
    // reduced axes and cases 3 to 5 keep them, so each kind runs both ways.
    const bool keep = (c / 3) % 2 == 1;
    std::vector<std::int64_t> values = random_values(rng, shape);
    const int kind = c % 3;
    const core::static_shape k{axes.size()};
    std::string axes_text = "(";
    // The comma after each number makes a single axis a Python tuple, "(1,)", where "(1)" would be
    // a plain integer.
    for (std::int64_t a : axes) axes_text += std::to_string(a) + ",";
    axes_text += ")";
    if (kind == 2) {
      std::vector<std::uint8_t> flags(values.size());
      // About one value in twenty exceeds 900. A much larger share would make nearly every reduced
      // group true and leave few false results to compare.
      for (std::size_t i = 0; i < values.size(); ++i) flags[i] = values[i] > 900 ? 1 : 0;
      // The flags are copied back so that the numpy program is written from the same zeros and
      // ones.
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = flags[i];
      auto node = make_reduce_logical_or_op(
          input_of(core::element_type_boolean, core::partial_shape_from_static_shape(shape)), port_of(k),
          keep);
      const core::tensor_handle out =
          evaluate(*node, core::element_type_boolean,
                   {tensor_of(core::element_type_boolean, shape, flags), i64_tensor(k, axes)});
      // Boolean results are read as bytes and widened, since result_line takes 64-bit tensors. The
      // astype in the program does the same on numpy's side, which would otherwise hold True and
      // False.
      std::vector<std::int64_t> wide;
      for (std::uint8_t b : values_of<std::uint8_t>(out)) wide.push_back(b);
      got.push_back(result_line(i64_tensor(core::tensor_handle_shape(out), wide)));
      program << "out(np.any(" << array_text(values, shape) << " != 0, axis=" << axes_text
              << ", keepdims=" << (keep ? "True" : "False") << ").astype(np.int64))\n";
      continue;
    }
    graph::node_ptr node;
    if (kind == 0) {
      node = make_reduce_max_op(port_of(shape), port_of(k), keep);
    } else {
      node = make_reduce_min_op(port_of(shape), port_of(k), keep);
    }
    got.push_back(result_line(
        evaluate(*node, core::element_type_i64, {i64_tensor(shape, values), i64_tensor(k, axes)})));
    program << "out(np." << (kind == 0 ? "max" : "min") << "(" << array_text(values, shape)
            << ", axis=" << axes_text << ", keepdims=" << (keep ? "True" : "False") << "))\n";
  }
  const std::vector<std::string> expected = run_numpy_program(program.str());
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

}  // namespace
}  // namespace inferium::ops
