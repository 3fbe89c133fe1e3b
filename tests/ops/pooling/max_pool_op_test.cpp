/*
 * Checks max pooling nodes from construction to evaluated output: pooled values, indices of the
 * maxima, effective paddings, attribute order and rejected arguments. The kernel tests build an
 * indexed node through a factory, run it with evaluate_indexed, and compare the two resulting
 * tensors with hand-worked numbers or with reference_pool, a plain loop that shares no code with
 * the kernels. Tests of rejected arguments mostly run the call through failure_text and look for a
 * fragment of the message, so rewording an error can break them. The remaining tests read the
 * state a node holds after validation, cloning or default construction.
 */
#include "inferium/ops/pooling/max_pool_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/reference/max_pool_kernels.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;

// Only core::general_error is turned into text; another exception type passes through and fails
// the test by itself. The returned "no failure" contains none of the fragments the tests search
// for, so an action that succeeds makes those searches fail as well.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

// Describes an input by type and shape only; the elements are supplied later, at evaluation. The
// shape text may be "..." for an unknown rank, which lets a test postpone rank-dependent checks
// until a real tensor arrives.
graph::output_port data_of(core::element_type type, const char* shape) {
  return testing::input_of(type, partial_shape_from_text(shape));
}

// A nested-loop reference over [N, C, H, W] (a rank-3 shape is read as H = 1): the maximum of
// each window and the whole-tensor flat position of its first holder, then the remainder by the
// element count from `axis` on. A window with no input element names the start of its plane.
struct reference_result {
  // One entry per window, in output order (item, channel, row, column) and parallel to `indices`,
  // so both vectors compare directly with the flat output tensors.
  std::vector<double> values;
  std::vector<std::int64_t> indices;
};

// The lists are taken by value because a rank-3 case is rewritten in place. Their order is kernel,
// strides, dilations, begin paddings, whereas the node factories take the kernel last. End
// paddings are not needed: `out_spatial` already fixes how many windows there are, and positions
// beyond the input are skipped.
reference_result reference_pool(const std::vector<double>& in, std::vector<std::uint64_t> shape,
                                std::vector<std::uint64_t> kernel, std::vector<std::uint64_t> strides,
                                std::vector<std::uint64_t> dilations, std::vector<std::uint64_t> pads,
                                const std::vector<std::uint64_t>& out_spatial, std::int64_t axis,
                                double lowest) {
  // Kept before the height axis is inserted, so that `axis` keeps counting in the caller's rank.
  const std::vector<std::uint64_t> original = shape;
  std::vector<std::uint64_t> out = out_spatial;
  if (shape.size() == 3) {
    shape.insert(shape.begin() + 2, 1);
    kernel.insert(kernel.begin(), 1);
    strides.insert(strides.begin(), 1);
    dilations.insert(dilations.begin(), 1);
    pads.insert(pads.begin(), 0);
    out.insert(out.begin(), 1);
  }
  std::uint64_t divisor = 1;
  // `axis` must already be non-negative: -1 would convert to a huge start, the loop would not run,
  // and a divisor of 1 would turn every index into 0. For [2,2,4], axis 0 gives 16, axis 1 gives 8
  // and axis 2 gives 4.
  for (std::size_t i = static_cast<std::size_t>(axis); i < original.size(); ++i) divisor *= original[i];
  reference_result r;
  const std::uint64_t N = shape[0], C = shape[1], H = shape[2], W = shape[3];
  for (std::uint64_t n = 0; n < N; ++n)
    for (std::uint64_t c = 0; c < C; ++c)
      for (std::uint64_t oh = 0; oh < out[0]; ++oh)
        for (std::uint64_t ow = 0; ow < out[1]; ++ow) {
          double best = lowest;
          std::int64_t at = -1;
          for (std::uint64_t kh = 0; kh < kernel[0]; ++kh)
            for (std::uint64_t kw = 0; kw < kernel[1]; ++kw) {
              // The padding is subtracted after the conversion to a signed type, so a position in
              // the begin padding turns negative and is skipped below. With padding 1, the first
              // position of the first window is -1; in unsigned arithmetic it would wrap to a huge
              // number.
              const std::int64_t h = static_cast<std::int64_t>(oh * strides[0] + kh * dilations[0]) -
                                     static_cast<std::int64_t>(pads[0]);
              const std::int64_t w = static_cast<std::int64_t>(ow * strides[1] + kw * dilations[1]) -
                                     static_cast<std::int64_t>(pads[1]);
              if (h < 0 || w < 0 || h >= static_cast<std::int64_t>(H) || w >= static_cast<std::int64_t>(W))
                continue;
              // Flat position in the whole tensor, not in the plane. In [1,2,5,6], channel 1, row
              // 2, column 3 is (1 * 5) * 6 + 2 * 6 + 3 = 45.
              const std::int64_t flat =
                  static_cast<std::int64_t>(((n * C + c) * H) * W) + h * static_cast<std::int64_t>(W) + w;
              const double v = in[static_cast<std::size_t>(flat)];
              // The first candidate may equal `lowest`, so an element holding the type's lowest
              // value is still found; after that only a strictly larger one replaces it, which
              // keeps the earliest of equal maxima. A NaN fails both comparisons and is passed
              // over.
              if (at < 0 ? v >= best : v > best) {
                best = v;
                at = flat;
              }
            }
          r.values.push_back(best);
          // Must come before the remainder: -1 % divisor stays -1 for a divisor above 1 and would
          // be reported as an index.
          if (at < 0) at = static_cast<std::int64_t>((n * C + c) * H * W);
          // Makes the index relative to the axes from `axis` on. Flat position 45 in [1,2,5,6]
          // stays 45 for axis 0 (divisor 60) and becomes 15 for axis 2 (divisor 30).
          r.indices.push_back(at % static_cast<std::int64_t>(divisor));
        }
  return r;
}

// Lets one reference serve several element types. The tests use it for f32 and i32, which a double
// holds exactly, so the results can be compared with plain equality.
template <typename T>
std::vector<double> as_doubles(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// `I` must match the element type of the tensor. The result is widened to 64 bits so that i32 and
// i64 indices compare with the same expected vector.
template <typename I>
std::vector<std::int64_t> indices_of(const core::tensor_handle& t) {
  const std::vector<I> v = testing::values_of<I>(t);
  return std::vector<std::int64_t>(v.begin(), v.end());
}

// Evaluates an indexed node into fresh value and index tensors.
bool evaluate_indexed(const indexed_max_pool_base& node, const core::tensor_handle& input,
                      core::element_type index_type, core::tensor_handle& values,
                      core::tensor_handle& indices) {
  // Both tensors start with an empty shape, and the tests then read several elements from them, so
  // sizing the outputs is left to the evaluation. Values take the input's element type.
  values = core::tensor_handle_allocate(core::tensor_handle_element_type(input), {},
                                        core::make_default_allocator());
  indices = core::tensor_handle_allocate(index_type, {}, core::make_default_allocator());
  // Output 0 is the values and output 1 the indices. Callers read the results through the two
  // reference parameters, so this relies on the list entries referring to the same tensors.
  graph::tensor_list outputs{values, indices};
  return node.evaluate_on_host(outputs, {input});
}

TEST(MaxPoolKernels, OneAxisValuesAndIndices) {
  const std::vector<float> data{3, 1, 2, 5};
  // The factory's lists are strides, dilations, begin paddings, end paddings and then the kernel.
  // Kernel 2 with stride 2 gives the windows {3, 1} and {2, 5}, whose maxima lie at positions 0
  // and 3.
  auto node = make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,1,4]"), {2}, {1}, {0}, {0}, {2});
  core::tensor_handle values, indices;
  ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_f32, {1, 1, 4}, data),
                               core::element_type_i64, values, indices));
  EXPECT_EQ(testing::values_of<float>(values), (std::vector<float>{3, 5}));
  EXPECT_EQ(indices_of<std::int64_t>(indices), (std::vector<std::int64_t>{0, 3}));
}

// `index_type` is used both for the node and for the allocated index tensor, and it selects the
// type the indices are read back as. `axis` may be negative.
struct batched_case {
  const char* name;
  std::int64_t axis;
  core::element_type index_type;
};

TEST(MaxPoolKernels, BatchedChannelsAgainstNestedLoops) {
  // [2, 2, 4]: the plane of item 1, channel 1 starts at 1 * 8 + 1 * 4 = 12.
  std::vector<float> data(16);
  // Every window of two holds different values, so ties play no part. The maxima lie at 1, 3, 4,
  // 6, 9, 10, 12 and 14, which are the axis 0 indices; axis 1 takes them modulo 8 (1, 3, 4, 6, 1,
  // 2, 4, 6) and axis 2 modulo 4.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>((i * 7) % 11);
  for (const batched_case& c :
       {batched_case{"axis 0", 0, core::element_type_i64}, batched_case{"axis 1", 1, core::element_type_i32},
        batched_case{"axis 2", 2, core::element_type_i64},
        batched_case{"axis -1", -1, core::element_type_i32}}) {
    SCOPED_TRACE(c.name);
    auto node = make_indexed_max_pool_op(data_of(core::element_type_f32, "[2,2,4]"), {2}, {1}, {0}, {0}, {2},
                                         pool_rounding_type::floor, padding_mode::explicit_pads, c.index_type,
                                         c.axis);
    // The node is expected to store the normalised axis, -1 + 3 = 2 for this rank, and
    // reference_pool needs that form too.
    const std::int64_t axis = c.axis < 0 ? c.axis + 3 : c.axis;
    EXPECT_EQ(node->pool_get_axis(), axis);
    core::tensor_handle values, indices;
    ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_f32, {2, 2, 4}, data),
                                 c.index_type, values, indices));
    // There is no padding, so every window holds an element and the start value -1e300 never
    // reaches the result.
    const reference_result r =
        reference_pool(as_doubles(data), {2, 2, 4}, {2}, {2}, {1}, {0}, {2}, axis, -1e300);
    EXPECT_EQ(as_doubles(testing::values_of<float>(values)), r.values);
    const std::vector<std::int64_t> got = c.index_type == core::element_type_i32
                                              ? indices_of<std::int32_t>(indices)
                                              : indices_of<std::int64_t>(indices);
    EXPECT_EQ(got, r.indices);
  }
  // Axis 0 on the last plane: positions of the maxima of data[12..15] are offset by 12.
  auto node = make_indexed_max_pool_op(data_of(core::element_type_f32, "[2,2,4]"), {2}, {1}, {0}, {0}, {2});
  core::tensor_handle values, indices;
  ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_f32, {2, 2, 4}, data),
                               core::element_type_i64, values, indices));
  const std::vector<std::int64_t> got = indices_of<std::int64_t>(indices);
  // Each of the four planes has two windows, so entries 6 and 7 belong to item 1, channel 1.
  EXPECT_GE(got[6], 12);
  EXPECT_GE(got[7], 12);
}

TEST(MaxPoolKernels, TwoAxesWithPaddingDilationAndCeiling) {
  // [1, 2, 5, 6], kernel 2x3, strides 2x2, dilations 2x1, begin paddings 1x1, ceiling rounding.
  std::vector<std::int32_t> data(60);
  // The conversion to a signed type happens before 11 is subtracted; in unsigned arithmetic a
  // remainder below 11 would wrap. The values run from -11 to 11, so negative maxima are possible.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int32_t>((i * 37) % 23) - 11;
  auto node = make_indexed_max_pool_v2_op(data_of(core::element_type_i32, "[1,2,5,6]"), {2, 2}, {2, 1},
                                          {1, 1}, {1, 0}, {2, 3}, pool_rounding_type::ceil,
                                          padding_mode::explicit_pads, core::element_type_i32, 2);
  // H: (5 + 2 - 3) / 2 rounded up + 1 = 3; W: (6 + 1 - 3) / 2 rounded up + 1 = 3.
  ASSERT_EQ(node->output_partial_shape(0), partial_shape_from_text("[1,2,3,3]"));
  core::tensor_handle values, indices;
  ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_i32, {1, 2, 5, 6}, data),
                               core::element_type_i32, values, indices));
  // The spatial size {3, 3} is written out here, which is why the output shape is asserted first.
  // The top-left window covers rows -1 and 1 and columns -1 to 1, so only flat positions 6 and 7
  // count; they hold 4 and -5, giving value 4 and index 6.
  const reference_result r =
      reference_pool(as_doubles(data), {1, 2, 5, 6}, {2, 3}, {2, 2}, {2, 1}, {1, 1}, {3, 3}, 2,
                     static_cast<double>(std::numeric_limits<std::int32_t>::lowest()));
  EXPECT_EQ(as_doubles(testing::values_of<std::int32_t>(values)), r.values);
  EXPECT_EQ(indices_of<std::int32_t>(indices), r.indices);
}

TEST(MaxPoolKernels, WindowsInThePaddingTiesAndNaN) {
  // Begin padding 2 and kernel 1: the first two windows hold no element: the type's lowest value
  // and the index of the plane's start.
  auto i8_node = make_indexed_max_pool_op(data_of(core::element_type_i8, "[1,1,2]"), {1}, {1}, {2}, {0}, {1});
  // Reused by all the evaluations below; evaluate_indexed replaces both handles on each call, so
  // no result carries over.
  core::tensor_handle values, indices;
  ASSERT_TRUE(evaluate_indexed(
      *i8_node, testing::tensor_of(core::element_type_i8, {1, 1, 2}, std::vector<std::int8_t>{-128, 7}),
      core::element_type_i64, values, indices));
  EXPECT_EQ(testing::values_of<std::int8_t>(values), (std::vector<std::int8_t>{-128, -128, -128, 7}));
  // The element equal to the lowest value still names its own position.
  EXPECT_EQ(indices_of<std::int64_t>(indices), (std::vector<std::int64_t>{0, 0, 0, 1}));

  // For an unsigned type the lowest value is 0, so the window in the padding yields 0. The factory
  // is left at its default index type, i64, while the index tensor is i32: the width is expected
  // to follow the tensor passed in.
  auto u8_node = make_indexed_max_pool_op(data_of(core::element_type_u8, "[1,1,2]"), {1}, {1}, {1}, {0}, {1});
  ASSERT_TRUE(evaluate_indexed(
      *u8_node, testing::tensor_of(core::element_type_u8, {1, 1, 2}, std::vector<std::uint8_t>{0, 9}),
      core::element_type_i32, values, indices));
  EXPECT_EQ(testing::values_of<std::uint8_t>(values), (std::vector<std::uint8_t>{0, 0, 9}));
  EXPECT_EQ(indices_of<std::int32_t>(indices), (std::vector<std::int64_t>{0, 0, 1}));

  // Ties: the first in walk order wins.
  auto tie = make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,1,4]"), {4}, {1}, {0}, {0}, {4});
  ASSERT_TRUE(evaluate_indexed(
      *tie, testing::tensor_of(core::element_type_f32, {1, 1, 4}, std::vector<float>{1, 2, 2, 1}),
      core::element_type_i64, values, indices));
  // The maximum 2 stands at positions 1 and 2, and the earlier one is reported.
  EXPECT_EQ(indices_of<std::int64_t>(indices), std::vector<std::int64_t>{1});

  // A NaN never becomes the maximum.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With a NaN in front, a search seeded with the first element would never find anything greater
  // and would return the NaN. Starting from the type's lowest value lets -3 at position 1 win.
  ASSERT_TRUE(evaluate_indexed(
      *tie, testing::tensor_of(core::element_type_f32, {1, 1, 4}, std::vector<float>{nan, -3, nan, -4}),
      core::element_type_i64, values, indices));
  EXPECT_EQ(testing::values_of<float>(values), std::vector<float>{-3});
  EXPECT_EQ(indices_of<std::int64_t>(indices), std::vector<std::int64_t>{1});
}

TEST(MaxPoolKernels, WindowsWhollyInThePaddingNameTheirPlaneStart) {
  // [2, 2, 5, 5], kernel 2, stride 2, paddings 1 and 1, ceiling rounding: 4 x 4 windows per plane;
  // those of the last row and the last column start at 5 and hold no element. With axis 0 their
  // index is the plane's start: 0, 25, 50 and 75; with axis 2 it is 0 in every plane.
  std::vector<float> data(100);
  // 101 is prime, so the 100 elements are all different and each non-empty window has a single
  // maximum.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>((i * 37) % 101) - 50;
  // Must be the exact lowest float, because windows without elements put it into the output.
  const double lowest = static_cast<double>(std::numeric_limits<float>::lowest());
  for (const std::int64_t axis : {std::int64_t{0}, std::int64_t{2}}) {
    for (const bool v2 : {false, true}) {
      SCOPED_TRACE(std::string(v2 ? "max_pool 14" : "max_pool 8") + ", axis " + std::to_string(axis));
      const auto input = data_of(core::element_type_f32, "[2,2,5,5]");
      // Both branches are converted to the common base, so one loop body checks both classes
      // against the same expectations.
      const std::shared_ptr<indexed_max_pool_base> node =
          v2 ? std::shared_ptr<indexed_max_pool_base>(make_indexed_max_pool_v2_op(
                   input, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {2, 2}, pool_rounding_type::ceil,
                   padding_mode::explicit_pads, core::element_type_i64, axis))
             : std::shared_ptr<indexed_max_pool_base>(make_indexed_max_pool_op(
                   input, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {2, 2}, pool_rounding_type::ceil,
                   padding_mode::explicit_pads, core::element_type_i64, axis));
      ASSERT_EQ(node->output_partial_shape(0), partial_shape_from_text("[2,2,4,4]"));
      core::tensor_handle values, indices;
      ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_f32, {2, 2, 5, 5}, data),
                                   core::element_type_i64, values, indices));
      const std::vector<std::int64_t> got = indices_of<std::int64_t>(indices);
      // 4 planes of 16 windows. A fatal check, since the loops below index up to entry 63.
      ASSERT_EQ(got.size(), 64u);
      for (std::size_t plane = 0; plane < 4; ++plane) {
        const std::int64_t start = axis == 0 ? static_cast<std::int64_t>(plane * 25) : 0;
        for (std::size_t k = 0; k < 4; ++k) {
          // Within a plane, window (row, column) is entry row * 4 + column: this line walks row 3
          // and the next check walks column 3.
          EXPECT_EQ(got[plane * 16 + 3 * 4 + k], start) << "plane " << plane << ", last row, column " << k;
          EXPECT_EQ(got[plane * 16 + k * 4 + 3], start)
              << "plane " << plane << ", row " << k << ", last column";
        }
      }
      const reference_result r = reference_pool(as_doubles(data), {2, 2, 5, 5}, {2, 2}, {2, 2}, {1, 1},
                                                {1, 1}, {4, 4}, axis, lowest);
      EXPECT_EQ(as_doubles(testing::values_of<float>(values)), r.values);
      EXPECT_EQ(got, r.indices);
    }
  }
}

TEST(MaxPoolKernels, UnusableAxesAndIndexWidthsAreRejected) {
  // The axis could not be normalised at validation (unknown rank) and lies outside the tensor.
  auto node = make_indexed_max_pool_op(data_of(core::element_type_f32, "..."), {1}, {1}, {0}, {0}, {1},
                                       pool_rounding_type::floor, padding_mode::explicit_pads,
                                       core::element_type_i64, -7);
  // With the rank unknown, the axis is kept as given and construction succeeds. The rank-3 tensor
  // below settles it: -7 + 3 = -4 is still negative, so evaluation has to throw.
  EXPECT_EQ(node->pool_get_axis(), -7);
  core::tensor_handle values, indices;
  EXPECT_THROW(
      evaluate_indexed(*node, testing::tensor_of(core::element_type_f32, {1, 1, 2}, std::vector<float>{1, 2}),
                       core::element_type_i64, values, indices),
      core::general_error);
  // An empty axis at or after a non-zero index axis leaves no divisor for the remainder.
  auto empty = make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,1,0]"), {1}, {1}, {1}, {0}, {1},
                                        pool_rounding_type::floor, padding_mode::explicit_pads,
                                        core::element_type_i64, 2);
  // The begin padding of 1 still yields one window, (0 + 1 - 1) / 1 + 1 = 1, so an index is wanted
  // although the element count from axis 2 on is 0.
  EXPECT_NE(failure_text([&] {
              evaluate_indexed(*empty,
                               testing::tensor_of(core::element_type_f32, {1, 1, 0}, std::vector<float>{}),
                               core::element_type_i64, values, indices);
            }).find("empty input axis"),
            std::string::npos);
  // 32-bit indices cannot name the elements of a tensor of more than 2^31 elements.
  max_pool_geometry g;
  // The geometry is checked directly, without a node, so no tensor of 2^32 elements has to be
  // allocated.
  g.input_shape = {1, 1, std::uint64_t{1} << 32};
  g.output_shape = {1, 1, 1};
  g.kernel = {1};
  g.strides = {1};
  g.dilations = {1};
  g.pads_begin = {0};
  g.pads_end = {0};
  // The second argument is the index width in bits. The same geometry has to pass with 64, which
  // shows that the width alone causes this failure.
  EXPECT_NE(failure_text([&] { max_pool_geometry_check(g, 32); }).find("do not fit"), std::string::npos);
  EXPECT_NO_THROW(max_pool_geometry_check(g, 64));
  // Two kernel entries against the one spatial axis of a rank-3 shape. The width is 64 here so
  // that the index check cannot fail instead.
  g.kernel = {1, 1};
  EXPECT_NE(failure_text([&] { max_pool_geometry_check(g, 64); }).find("lists must have 1 entries"),
            std::string::npos);
}

TEST(MaxPoolOp, ValuesWithoutIndicesAndTypeLists) {
  const std::vector<float> data{3, 1, 2, 5, 4, 0};
  // This factory has no dilations: strides, begin paddings, end paddings, kernel. The windows are
  // {3, 1}, {2, 5} and {4, 0}.
  auto node = make_max_pool_op(data_of(core::element_type_f32, "[1,1,6]"), {2}, {0}, {0}, {2});
  bool ok = false;
  const core::tensor_handle out = testing::evaluate(
      *node, core::element_type_f32, {testing::tensor_of(core::element_type_f32, {1, 1, 6}, data)}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(testing::values_of<float>(out), (std::vector<float>{3, 5, 4}));
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 1, 3}));

  // i8 has no kernel without indices and is not promoted: evaluation reports false.
  auto i8_node = make_max_pool_op(data_of(core::element_type_i8, "[1,1,2]"), {1}, {0}, {0}, {1});
  EXPECT_FALSE(i8_node->has_evaluate());
  // `ok` is still true from the first evaluation, so the check after this call also shows that it
  // was overwritten.
  testing::evaluate(*i8_node, core::element_type_i8,
                    {testing::tensor_of(core::element_type_i8, {1, 1, 2}, std::vector<std::int8_t>{1, 2})},
                    &ok);
  EXPECT_FALSE(ok);
  // The indexed classes handle i8 directly.
  auto i8_indexed =
      make_indexed_max_pool_op(data_of(core::element_type_i8, "[1,1,2]"), {1}, {1}, {0}, {0}, {1});
  EXPECT_TRUE(i8_indexed->has_evaluate());
  for (core::element_type t : {core::element_type_f32, core::element_type_i32, core::element_type_i64,
                               core::element_type_u32, core::element_type_u64, core::element_type_f16}) {
    EXPECT_TRUE(make_max_pool_op(data_of(t, "[1,1,2]"), {1}, {0}, {0}, {1})->has_evaluate()) << t;
  }
}

TEST(MaxPoolOp, HalfPrecisionGoesThroughTheFloatKernel) {
  std::vector<std::uint16_t> data;
  // The tensor holds raw half-precision bits. Comparing those as integers would go wrong on
  // negative numbers: -2.0 is 0xC000 and 1.5 is 0x3E00, so -2.0 would win the first window. All
  // four inputs are exact in half precision, which permits the equality checks below.
  for (float v : {1.5f, -2.0f, 4.25f, 3.0f}) data.push_back(core::f32_to_f16(v));
  auto node = make_indexed_max_pool_op(data_of(core::element_type_f16, "[1,1,4]"), {2}, {1}, {0}, {0}, {2});
  core::tensor_handle values, indices;
  ASSERT_TRUE(evaluate_indexed(*node, testing::tensor_of(core::element_type_f16, {1, 1, 4}, data),
                               core::element_type_i64, values, indices));
  const std::vector<std::uint16_t> got = testing::values_of<std::uint16_t>(values);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(core::f16_to_f32(got[0]), 1.5f);
  EXPECT_EQ(core::f16_to_f32(got[1]), 4.25f);
  EXPECT_EQ(indices_of<std::int64_t>(indices), (std::vector<std::int64_t>{0, 2}));
}

TEST(MaxPoolOp, ValidationStoresEffectivePaddingsAndCopiesCarryThem) {
  // The paddings of 5 are replaced by derived ones. Length 10 is a multiple of stride 2, so the
  // total is 3 - 2 = 1 per axis, and this mode puts the odd unit at the beginning: 1 and 0.
  auto node = make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,3,10,10]"), {2, 2}, {1, 1}, {5, 5},
                                       {5, 5}, {3, 3}, pool_rounding_type::floor, padding_mode::same_upper);
  EXPECT_EQ(node->pads_begin(), (pool_size_list{1, 1}));
  EXPECT_EQ(node->pads_end(), (pool_size_list{0, 0}));
  EXPECT_EQ(node->output_element_type(1), core::element_type_i64);
  const auto copy = std::dynamic_pointer_cast<indexed_max_pool_op>(
      node->clone_on_inputs({data_of(core::element_type_f32, "[1,3,10,10]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pads_begin(), (pool_size_list{1, 1}));
  // The derived paddings have overwritten the given ones, so going back to explicit paddings
  // continues with 1 and does not restore 5.
  node->set_padding_mode(padding_mode::explicit_pads);
  node->run_validation();
  EXPECT_EQ(node->pads_begin(), (pool_size_list{1, 1}));
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);

  // This mode discards the given paddings 3 and 4 and stores zeros.
  auto valid = make_max_pool_op(data_of(core::element_type_f32, "[1,3,10,10]"), {2, 2}, {3, 3}, {4, 4},
                                {3, 3}, pool_rounding_type::floor, padding_mode::valid);
  EXPECT_EQ(valid->pads_begin(), (pool_size_list{0, 0}));
  EXPECT_EQ(valid->pads_end(), (pool_size_list{0, 0}));
  // Dynamic rank: the axis stays as given.
  EXPECT_EQ(make_indexed_max_pool_op(data_of(core::element_type_f32, "..."), {1}, {1}, {}, {}, {1},
                                     pool_rounding_type::floor, padding_mode::explicit_pads,
                                     core::element_type_i32, -1)
                ->pool_get_axis(),
            -1);
  // Rank 3 is known here and has no axis 3, so construction already fails, unlike the unknown-rank
  // case, which waits for evaluation.
  EXPECT_NE(failure_text([] {
              make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,1,4]"), {1}, {1}, {}, {}, {1},
                                       pool_rounding_type::floor, padding_mode::explicit_pads,
                                       core::element_type_i64, 3);
            }),
            "no failure");
  EXPECT_NE(failure_text([] {
              make_indexed_max_pool_op(data_of(core::element_type_f32, "[1,1,4]"), {1}, {1}, {}, {}, {1},
                                       pool_rounding_type::floor, padding_mode::explicit_pads,
                                       core::element_type_f32);
            }).find("i32 or i64"),
            std::string::npos);
}

// Records the attribute names in visiting order.
class name_visitor final : public core::attribute_visitor {
 public:
  void on_other_adapter(const std::string& name, core::attribute_adapter&) override { names.push_back(name); }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& a) override {
    names.push_back(name);
    texts.push_back(a.get());
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter&) override {
    names.push_back(name);
  }
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter&) override {
    names.push_back(name);
  }
  // Gives the innermost open scope only, or an empty string when none is open.
  std::string qualified_name() override { return scopes.empty() ? std::string() : scopes.back(); }
  void begin_scope(const std::string& name) override { scopes.push_back(name); }
  std::string end_scope() override {
    // Needs a matching begin_scope, since it reads the last entry; the name is copied before the
    // entry is removed.
    std::string s = scopes.back();
    scopes.pop_back();
    return s;
  }
  std::vector<std::string> names, texts, scopes;
};

TEST(MaxPoolOp, AttributeOrderAndDefaults) {
  auto plain = make_max_pool_op(data_of(core::element_type_f32, "[1,1,4]"), {1}, {}, {}, {2});
  name_visitor v;
  EXPECT_TRUE(plain->visit_attributes(v));
  // Comparing whole vectors fixes the order as well as the set of names, so reordering the visits
  // in the class fails here.
  EXPECT_EQ(v.names, (std::vector<std::string>{"strides", "pads_begin", "pads_end", "kernel", "rounding_type",
                                               "auto_pad"}));
  auto indexed =
      make_indexed_max_pool_v2_op(data_of(core::element_type_f32, "[1,1,4]"), {1}, {1}, {}, {}, {2});
  // A second visitor is needed because `names` keeps growing across visits.
  name_visitor w;
  EXPECT_TRUE(indexed->visit_attributes(w));
  EXPECT_EQ(w.names, (std::vector<std::string>{"strides", "dilations", "pads_begin", "pads_end", "kernel",
                                               "rounding_type", "auto_pad", "index_element_type", "axis"}));
  // Built without inputs or validation, so the getters show the bare member defaults.
  indexed_max_pool_op fresh;
  EXPECT_EQ(fresh.pool_get_index_element_type(), core::element_type_i64);
  EXPECT_EQ(fresh.pool_get_axis(), 0);
  fresh.pool_set_index_element_type(core::element_type_i32);
  EXPECT_EQ(fresh.pool_get_index_element_type(), core::element_type_i32);
}

}  // namespace
}  // namespace inferium::ops
