/*
 * Checks slicing in three layers: the length arithmetic for one axis, shape inference on built
 * nodes, and the kernel that copies elements. Lengths are compared with a small reference function
 * over a grid of starts, stops and steps. Shape cases go through the node builder, which infers
 * the shape while constructing, so bad input shows up as an exception from the build itself.
 * Kernel cases recompute each output element's source coordinate independently and compare the
 * values.
 */
#include "inferium/ops/shape/slice_op.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
// In these texts 2..5 is a length between two bounds, ? an unknown length and [] a shape of rank
// 0.
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The values sit in a rank 1 constant, so shape inference can read them while the node is being
// built.
graph::output_port list(const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

// Reference length: Python's slice rule, except that with a negative step a start before the
// axis clamps onto its first element (as the slice kernel reads it), not before it.
std::int64_t reference_slice_length(std::int64_t n, std::int64_t start, std::int64_t stop,
                                    std::int64_t step) {
  // With a negative step the clamps below use n - 1 as upper bound; on an empty axis that is -1,
  // under the lower bound 0, which std::clamp does not allow.
  if (n == 0) return 0;
  // Adding n happens once only: on a length-10 axis -3 becomes 7, while -12 becomes -2 and is left
  // to the clamp.
  auto from_end = [&](std::int64_t v) { return v < 0 ? v + n : v; };
  if (step > 0) {
    const std::int64_t s = std::clamp<std::int64_t>(from_end(start), 0, n);
    const std::int64_t e = std::clamp<std::int64_t>(from_end(stop), 0, n);
    // Rounds the distance up to whole steps: from 2 to 8 by 3 gives (8 - 2 - 1) / 3 + 1 = 2, the
    // elements 2 and 5. The s < e test comes first because the formula would give 1 for some empty
    // ranges.
    return s < e ? (e - s - 1) / step + 1 : 0;
  }
  // For n = 5, start -12 becomes -7 and then 0, so a stop before the axis still leaves one
  // element, where Python would give none.
  const std::int64_t s = std::clamp<std::int64_t>(from_end(start), 0, n - 1);
  // The lower bound is -1, not 0, because the stop is exclusive: only a stop of -1 lets a backward
  // slice include element 0. Length 10 from -1 to -11 gives s = 9, e = -1 and ten elements.
  const std::int64_t e = std::clamp<std::int64_t>(from_end(stop), -1, n - 1);
  return s > e ? (s - e - 1) / (-step) + 1 : 0;
}

TEST(SliceOpTest, AxisLengthMatchesThePythonRule) {
  for (std::int64_t n : {0, 1, 5, 10}) {
    // The range -12 to 12 passes both ends of the longest axis, 10, so the clamping of starts and
    // stops is covered as well as the positions inside.
    for (std::int64_t start = -12; start <= 12; ++start) {
      for (std::int64_t stop = -12; stop <= 12; ++stop) {
        for (std::int64_t step : {-3, -2, -1, 1, 2, 5}) {
          ASSERT_EQ(slice_axis_length(n, start, stop, step), reference_slice_length(n, start, stop, step))
              << n << " " << start << " " << stop << " " << step;
        }
      }
    }
  }
  // The smallest 64-bit value serves as an open end for a backward slice; here it must clamp to
  // just before element 0 and keep all ten elements.
  EXPECT_EQ(slice_axis_length(10, -1, min64, -1), 10);
  // A length of -1 stands for an unknown axis. From 0 to an open end the result depends on that
  // length, so it is unknown too; a start of -3 with an open end yields 3.
  EXPECT_EQ(slice_axis_length(-1, 0, max64, 1), -1);
  EXPECT_EQ(slice_axis_length(-1, -3, max64, 1), 3);
}

TEST(SliceOpTest, ShapeInferenceTable) {
  struct row {
    const char* data;
    std::vector<std::int64_t> start, stop, step, axes;  // empty axes: four-input form
    const char* expected;                               // nullptr: rejected
  };
  // In the [4,6] row, axis 0 takes 0 and 2 and axis 1 takes 1 and 3, giving [2,2]. Axis -1 counts
  // from the last one. The rejected rows repeat an axis, use a step of 0, or slice a shape of rank
  // 0.
  const row rows[] = {
      {"[10]", {2}, {8}, {3}, {}, "[2]"},
      {"[10]", {-1}, {-11}, {-1}, {}, "[10]"},
      {"[10]", {-1}, {min64}, {-1}, {}, "[10]"},
      {"[?]", {0}, {max64}, {1}, {}, "[?]"},
      {"[2,?]", {0}, {max64}, {1}, {1}, "[2,?]"},
      {"[2,3,4]", {1}, {3}, {1}, {-1}, "[2,3,2]"},
      {"[2,3,4]", {0, 0}, {1, 1}, {1, 1}, {1, 1}, nullptr},
      {"[10]", {0}, {5}, {0}, {}, nullptr},
      {"[]", {0}, {1}, {1}, {}, nullptr},
      {"[4,6]", {0, 1}, {4, 5}, {2, 2}, {}, "[2,2]"},
      {"[2..5]", {1}, {max64}, {1}, {}, "[1..4]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    // Wrapped in a lambda because inference runs inside the builder: the rejected rows need the
    // whole construction inside EXPECT_THROW.
    auto make = [&] {
      const graph::output_port data = input_of(core::element_type_f32, ps(r.data));
      if (r.axes.empty()) return make_slice_op(data, list(r.start), list(r.stop), list(r.step));
      return make_slice_op(data, list(r.start), list(r.stop), list(r.step), list(r.axes));
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make()->output_partial_shape(0)), r.expected);
    }
  }
  // Start known as an interval: candidates 0 and -1 on a length-10 axis.
  EXPECT_EQ(
      core::dimension_to_text(slice_output_dimension(core::dimension_from_length(10), {-3, 4}, {8, 8}, 1)),
      "..8");
  // Start and data of rank 2 fail the rank check, naming the start input.
  auto start = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1, 1},
                                                      std::vector<std::int64_t>{0});
  // A plain try block instead of EXPECT_THROW, because the message has to be searched for the name
  // of the offending input.
  try {
    make_slice_op(input_of(core::element_type_f32, ps("[4]")), start->output_port(0), list({1}), list({1}));
    // Reached only when nothing was thrown; FAIL records the failure and leaves the test.
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("start"), std::string::npos) << e.what();
  }
}

TEST(SliceOpTest, UnequalListLengthsOfDynamicShapesAreRejected) {
  // Lists of dynamic length pass the shape checks; their values then disagree in length.
  const std::vector<core::tensor_handle> tensors{{},
                                                 tensor_of<std::int64_t>(core::element_type_i64, {2}, {0, 0}),
                                                 tensor_of<std::int64_t>(core::element_type_i64, {1}, {1}),
                                                 tensor_of<std::int64_t>(core::element_type_i64, {1}, {1})};
  // Inference is called directly on an empty node, with the list values coming from the accessor
  // instead of from constants. The tensors follow the input order, data first, and the data slot
  // stays empty since only its shape is given.
  slice_op node;
  EXPECT_THROW(slice_shape_infer(node, {ps("[4,4]"), ps("[?]"), ps("[?]"), ps("[?]")},
                                 vector_tensor_accessor(tensors)),
               core::general_error);
}

TEST(SliceOpTest, ValidationAddsDefaultAxesAndEvaluates) {
  // Axis 0 takes rows 0 and 2, axis 1 runs backward over columns 3, 2 and 1, so the result has
  // shape [2,3].
  auto node =
      make_slice_op(input_of(core::element_type_i32, ps("[3,4]")), list({0, 3}), list({3, 0}), list({2, -1}));
  // Four inputs were passed; the fifth is the axes list that validation appended.
  ASSERT_EQ(node->input_count(), 5u);
  auto axes = std::dynamic_pointer_cast<graph::constant_node>(node->input_source_node(4));
  // The cast gives null when the fifth input is no constant, so the test has to stop before the
  // pointer is used.
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(axes->element_count(), 2u);
  std::vector<std::int32_t> data(12);
  for (int i = 0; i < 12; ++i) data[i] = i;
  // The evaluation gets its input values as tensors, so the default axes 0 and 1 must be supplied
  // here along with the others.
  const core::tensor_handle out = evaluate(*node, core::element_type_i32,
                                           {tensor_of(core::element_type_i32, {3, 4}, data),
                                            tensor_of<std::int64_t>(core::element_type_i64, {2}, {0, 3}),
                                            tensor_of<std::int64_t>(core::element_type_i64, {2}, {3, 0}),
                                            tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, -1}),
                                            tensor_of<std::int64_t>(core::element_type_i64, {2}, {0, 1})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 3}));
  // Row 2 of the data holds 8 to 11, hence 11, 10, 9 after the 3, 2, 1 of row 0.
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{3, 2, 1, 11, 10, 9}));
  EXPECT_TRUE(node->has_evaluate());
}

TEST(SliceOpTest, KernelRejectsReadsOutsideTheData) {
  const std::vector<std::int32_t> data{1, 2, 3};
  std::vector<std::int32_t> out(3);
  // Starting at 1 and writing three elements would read index 3 of a length-3 axis.
  EXPECT_THROW(
      slice_reference_kernel(data.data(), {3}, out.data(), {3}, core::element_type_i32, {1}, {1}, {0}),
      core::check_failure_error);
  // Axis 1 does not exist in data of rank 1.
  EXPECT_THROW(
      slice_reference_kernel(data.data(), {3}, out.data(), {1}, core::element_type_i32, {0}, {1}, {1}),
      core::check_failure_error);
  // Two starts against one step and one axis: the three lists must have equal lengths.
  EXPECT_THROW(
      slice_reference_kernel(data.data(), {3}, out.data(), {1}, core::element_type_i32, {0, 1}, {1}, {0}),
      core::check_failure_error);
}

// Every element of the output against the coordinate rule worked element by element here, for
// slices whose output rows run contiguously in the data (a channel half, whole trailing axes) and
// slices that do not (steps of 2 and -1 on inner and outer axes).
TEST(SliceOpTest, KernelCopiesEveryElementFromItsSourceCoordinate) {
  // The kernel takes no stop: the output shape says how many elements to read on each axis.
  struct slice_case {
    core::static_shape output;
    std::vector<std::int64_t> starts, steps, axes;
  };
  const core::static_shape data_shape{2, 6, 4, 5};
  const slice_case cases[] = {
      {{2, 3, 4, 5}, {3}, {1}, {1}},    // the second half of the channels
      {{2, 6, 4, 5}, {}, {}, {}},       // everything
      {{1, 6, 4, 5}, {1}, {1}, {0}},    // the second batch item
      {{2, 6, 2, 5}, {1}, {1}, {2}},    // rows 1 and 2 of each plane
      {{2, 6, 4, 3}, {1}, {1}, {3}},    // columns 1 to 3
      {{2, 3, 4, 5}, {0}, {2}, {1}},    // every other channel
      {{2, 6, 4, 5}, {-1}, {-1}, {3}},  // columns reversed
      {{2, 2, 2, 2}, {1, 1, 0}, {2, 2, 3}, {1, 2, 3}},
  };
  std::vector<std::int32_t> data(2 * 6 * 4 * 5);
  // All values are distinct and positive, so a copy from the wrong place cannot match by chance.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int32_t>(i * 7 + 3);
  for (const slice_case& c : cases) {
    std::uint64_t total = 1;
    for (std::uint64_t length : c.output) total *= length;
    // The filler -1 does not occur in the data, so an element the kernel leaves unwritten fails
    // the comparison.
    std::vector<std::int32_t> out(total, -1);
    slice_reference_kernel(data.data(), data_shape, out.data(), c.output, core::element_type_i32, c.starts,
                           c.steps, c.axes);
    // Axes that a case does not list are taken whole, from 0 by 1.
    std::vector<std::int64_t> first(4, 0), step(4, 1);
    for (std::size_t k = 0; k < c.axes.size(); ++k) {
      const auto a = static_cast<std::size_t>(c.axes[k]);
      // A start of -1 on the last axis becomes 4, and the step of -1 then reads 4, 3, 2, 1, 0.
      first[a] = c.starts[k] < 0 ? c.starts[k] + static_cast<std::int64_t>(data_shape[a]) : c.starts[k];
      step[a] = c.steps[k];
    }
    std::size_t e = 0;
    for (std::uint64_t n = 0; n < c.output[0]; ++n)
      for (std::uint64_t ch = 0; ch < c.output[1]; ++ch)
        for (std::uint64_t h = 0; h < c.output[2]; ++h)
          for (std::uint64_t w = 0; w < c.output[3]; ++w, ++e) {
            const std::int64_t at[4] = {first[0] + step[0] * static_cast<std::int64_t>(n),
                                        first[1] + step[1] * static_cast<std::int64_t>(ch),
                                        first[2] + step[2] * static_cast<std::int64_t>(h),
                                        first[3] + step[3] * static_cast<std::int64_t>(w)};
            // Row-major position, with the lengths 6, 4 and 5 repeated from data_shape; both must
            // change together. Coordinate (0, 3, 0, 0) gives 60, whose value is 423.
            const std::int64_t from = ((at[0] * 6 + at[1]) * 4 + at[2]) * 5 + at[3];
            ASSERT_EQ(out[e], data[static_cast<std::size_t>(from)]) << "element " << e;
          }
  }
}

// A slice large enough to be copied in parts over several threads (2,400 runs of 32 elements):
// every element against its source coordinate, as one part would copy it.
TEST(SliceOpTest, KernelCopiesLargeSlicesInPartsAsOnePartWould) {
  const core::static_shape data_shape{4, 600, 96};
  std::vector<std::int32_t> data(4 * 600 * 96);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int32_t>(i * 5 + 1);
  std::vector<std::int32_t> out(4 * 600 * 32, -1);
  // Takes columns 40 to 71 of each 96-element row, so 64 elements lie between one run and the next
  // in the data.
  slice_reference_kernel(data.data(), data_shape, out.data(), {4, 600, 32}, core::element_type_i32, {40}, {1},
                         {2});
  std::size_t e = 0;
  for (std::size_t n = 0; n < 4; ++n)
    for (std::size_t r = 0; r < 600; ++r)
      for (std::size_t c = 0; c < 32; ++c, ++e) ASSERT_EQ(out[e], data[(n * 600 + r) * 96 + 40 + c]) << e;
}

}  // namespace
}  // namespace inferium::ops
