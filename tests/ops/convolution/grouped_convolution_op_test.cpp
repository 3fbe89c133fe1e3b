/*
 * Checks grouped convolution and its transposed form: inferred shapes, rejected arguments,
 * computed values and copies. Table rows hold shapes as text, where "?" is an unknown length,
 * "..." an unknown rank and "1..10" an interval, and each row is built into a node whose output
 * shape or error message is compared. For values, the grouped problem is cut into one ungrouped
 * problem per group, the shared reference solves each, and the parts are put back by channel. The
 * value tests first work out end paddings from the output shape wanted, because the reference
 * knows only begin paddings and output lengths.
 */
#include "inferium/ops/convolution/grouped_convolution_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/dimension_multiply_assign.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "tests/ops/convolution/convolution_reference.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;
using testing::conv_problem;
using testing::element_count;

// "no failure" doubles as the expected result of a call that must succeed, and it contains none of
// the error fragments, so one string comparison serves both kinds of check.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

graph::output_port input_shaped(core::element_type type, const char* shape) {
  return testing::input_of(type, partial_shape_from_text(shape));
}
graph::output_port f32(const char* shape) { return input_shaped(core::element_type_f32, shape); }

// Builds a one-dimensional constant with one entry per value, so its length tells the number of
// spatial axes and its contents the output lengths.
graph::output_port sizes_constant(core::element_type type, const std::vector<std::uint64_t>& v) {
  return make_constant_node_from_uint64_values(type, core::static_shape{v.size()}, v)->output_port(0);
}

// The product is written into the first argument and also returned. Bounds multiply pairwise, so
// 2..4 times 3 is 6..12; a factor of 1 leaves the other dimension as it is, and 0 times an unknown
// length is still 0.
TEST(DimensionMultiplyAssign, SymbolsAndIntervals) {
  core::dimension d = core::dimension_from_bounds(2, 4);
  dimension_multiply_assign(d, core::dimension_from_length(3));
  EXPECT_EQ(d, core::dimension_from_bounds(6, 12));
  core::dimension one = core::dimension_from_length(1);
  const core::dimension other = core::dimension_from_length(5);
  EXPECT_EQ(dimension_multiply_assign(one, other), other);
  core::dimension keep = core::dimension_from_length(7);
  EXPECT_EQ(dimension_multiply_assign(keep, core::dimension_from_length(1)), core::dimension_from_length(7));
  core::dimension zero = core::dimension_from_length(0);
  EXPECT_EQ(dimension_multiply_assign(zero, core::dimension{}), core::dimension_from_length(0));
}

// One row of the shape table; the three texts are parsed when the row is run.
struct forward_case {
  const char* data;
  const char* filter;
  stride_list strides, dilations;
  padding_list begin, end;
  padding_mode mode;
  const char* expected;
};

TEST(GroupedConvolutionOp, ShapeTable) {
  // Forward filters are [G, K, C/G, window...], so [2,3,4,3,3] takes 2 * 4 = 8 input channels and
  // gives 2 * 3 = 6. An unknown group count follows from the data, 8 / 4 = 2, while a filter of
  // unknown rank leaves the channels open and bounds each length by 1..10. With data of unknown
  // rank, the filter's rank of 5 still fixes an output of rank 4.
  const std::vector<forward_case> cases = {
      {"[1,8,10,10]",
       "[2,3,4,3,3]",
       {1, 1},
       {1, 1},
       {0, 0},
       {0, 0},
       padding_mode::explicit_pads,
       "[1,6,8,8]"},
      {"...", "[2,3,4,3,3]", {1, 1}, {1, 1}, {0, 0}, {0, 0}, padding_mode::explicit_pads, "[?,6,1..,1..]"},
      {"[1,?,10,10]",
       "[2,3,4,3,3]",
       {1, 1},
       {1, 1},
       {0, 0},
       {0, 0},
       padding_mode::explicit_pads,
       "[1,6,8,8]"},
      {"[1,8,10,10]",
       "[?,3,4,3,3]",
       {1, 1},
       {1, 1},
       {0, 0},
       {0, 0},
       padding_mode::explicit_pads,
       "[1,6,8,8]"},
      {"[1,8,10,10]",
       "...",
       {1, 1},
       {1, 1},
       {0, 0},
       {0, 0},
       padding_mode::explicit_pads,
       "[1,?,1..10,1..10]"},
      {"[2,6,9]", "[3,2,2,3]", {2}, {1}, {1}, {1}, padding_mode::explicit_pads, "[2,6,5]"},
      {"[1,4,7,7]", "[2,5,2,3,3]", {2, 2}, {1, 1}, {}, {}, padding_mode::same_upper, "[1,10,4,4]"},
      {"[1,4,7,7]", "[2,5,2,3,3]", {1, 1}, {1, 1}, {4, 4}, {4, 4}, padding_mode::valid, "[1,10,5,5]"},
      {"...", "...", {}, {}, {}, {}, padding_mode::explicit_pads, "..."},
  };
  for (const forward_case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " * " + c.filter);
    // The factory wants both paddings before the dilations, unlike the field order of
    // forward_case.
    auto node = make_grouped_convolution_op(f32(c.data), f32(c.filter), c.strides, c.begin, c.end,
                                            c.dilations, c.mode);
    EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text(c.expected));
  }
  auto valid = make_grouped_convolution_op(f32("[1,4,7,7]"), f32("[2,5,2,3,3]"), {1, 1}, {4, 4}, {4, 4},
                                           {1, 1}, padding_mode::valid);
  // Valid mode replaces the given paddings of 4 by zeros, which is why the table row expects 7 - 3
  // + 1 = 5 per axis.
  EXPECT_EQ(valid->padding_begin(), (padding_list{0, 0}));
  // Empty lists are filled once the number of spatial axes is known: zeros for paddings, ones for
  // strides.
  auto empty_lists = make_grouped_convolution_op(f32("[1,4,7,7]"), f32("[2,5,2,3,3]"), {}, {}, {}, {});
  EXPECT_EQ(empty_lists->padding_begin(), (padding_list{0, 0}));
  EXPECT_EQ(empty_lists->strides(), (stride_list{1, 1}));
  EXPECT_EQ(empty_lists->spatial_axis_count(), 2);
  // With neither rank known there is nothing to count, and the node is still accepted.
  auto unknown = make_grouped_convolution_op(f32("..."), f32("..."), {}, {}, {}, {});
  EXPECT_EQ(unknown->spatial_axis_count(), -1);
}

TEST(GroupedConvolutionOp, Failures) {
  // Each builder captures nothing and runs later inside failure_text. The text beside it is a
  // fragment of the message, which tells that the intended check failed and not another one.
  const std::vector<std::pair<std::function<void()>, const char*>> cases = {
      {[] {
         // Three groups of 4 channels would need 12 input channels, but the data has 8.
         make_grouped_convolution_op(f32("[1,8,10,10]"), f32("[3,3,4,3,3]"), {1, 1}, {}, {}, {1, 1});
       },
       "group count"},
      {[] {
         // A filter of rank 4 has one window axis and would need data of rank 3, not 4.
         make_grouped_convolution_op(f32("[1,8,10,10]"), f32("[2,3,4,3]"), {1, 1}, {}, {}, {1, 1});
       },
       "filter rank minus 1"},
      // Data too short for batch, channels and a spatial axis is rejected before any count.
      {[] { make_grouped_convolution_op(f32("[8]"), f32("[2,3,4,3,3]"), {}, {}, {}, {}); }, "rank 3 or more"},
      {[] { make_grouped_convolution_op(f32("[]"), f32("..."), {}, {}, {}, {}); }, "rank 3 or more"},
      {[] { make_grouped_convolution_op(f32("[1,8,10,10]"), f32("[2,3,4]"), {}, {}, {}, {}); },
       "rank 4 or more"},
      {[] { make_grouped_convolution_op(f32("[1,8,2,2,2,2]"), f32("[2,3,4,1,1,1,1]"), {}, {}, {}, {}); },
       "rank must be 3, 4 or 5"},
      {[] {
         // One stride for two spatial axes; the dilations have the right length, so the message
         // must name the strides.
         make_grouped_convolution_op(f32("[1,8,10,10]"), f32("[2,3,4,3,3]"), {1}, {}, {}, {1, 1});
       },
       "strides"},
      {[] {
         make_grouped_convolution_op(input_shaped(core::element_type_boolean, "[1,8,10,10]"),
                                     input_shaped(core::element_type_boolean, "[2,3,4,3,3]"), {}, {}, {}, {});
       },
       "real or integer"},
      {[] {
         make_grouped_convolution_op(f32("[1,8,10,10]"), input_shaped(core::element_type_i32, "[2,3,4,3,3]"),
                                     {}, {}, {}, {});
       },
       "do not match"},
      {[] {
         // Without padding, a window of 3 does not fit into a length of 2.
         make_grouped_convolution_op(f32("[1,8,2,2]"), f32("[2,3,4,3,3]"), {1, 1}, {}, {}, {1, 1});
       },
       "longer than the padded input"},
  };
  for (const auto& [build, text] : cases) {
    SCOPED_TRACE(text);
    const std::string what = failure_text(build);
    EXPECT_NE(what.find(text), std::string::npos) << what;
  }
}

// The grouped references: every group is an ungrouped problem over its slice of channels.
std::vector<float> channel_slice(const std::vector<float>& x, const core::static_shape& shape,
                                 std::uint64_t first, std::uint64_t count) {
  // The number of elements in one channel of one batch entry. For [1,8,6,6] it is 36, so the
  // second group of 4 channels starts at 4 * 36 = 144. Batch and channel count must not be zero.
  const std::uint64_t plane = element_count(shape) / (shape[0] * shape[1]);
  std::vector<float> r;
  for (std::uint64_t n = 0; n < shape[0]; ++n)
    for (std::uint64_t c = first; c < first + count; ++c)
      for (std::uint64_t i = 0; i < plane; ++i) r.push_back(x[(n * shape[1] + c) * plane + i]);
  return r;
}

// The inverse of channel_slice: part is read in the same order, batch by batch and then channel by
// channel. Channels outside the range stay untouched, so the groups fill y one after another.
void channel_place(std::vector<double>& y, const core::static_shape& shape, std::uint64_t first,
                   std::uint64_t count, const std::vector<double>& part) {
  const std::uint64_t plane = element_count(shape) / (shape[0] * shape[1]);
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < shape[0]; ++n)
    for (std::uint64_t c = first; c < first + count; ++c)
      for (std::uint64_t i = 0; i < plane; ++i) y[(n * shape[1] + c) * plane + i] = part[at++];
}

// Solves the groups one at a time and returns the whole output in double. The channel counts must
// be multiples of G, since the divisions below drop a remainder.
std::vector<double> grouped_reference(const std::vector<float>& x, const std::vector<float>& w,
                                      const conv_problem& p, bool transposed) {
  // p.filter is the grouped filter: forward [G, K, C/G, ...], transposed [G, C/G, K, ...].
  const std::uint64_t G = p.filter[0];
  const std::uint64_t Cg = p.data[1] / G;
  const std::uint64_t K = p.output[1] / G;
  // The group axis is outermost, so each group's weights form one contiguous run; [2,3,4,3,3] has
  // 216 values, 108 per group.
  const std::uint64_t per_group = element_count(p.filter) / G;
  std::vector<double> y(element_count(p.output), 0.0);
  for (std::uint64_t g = 0; g < G; ++g) {
    // The copy keeps strides, dilations and paddings. Its channels shrink to one group's share and
    // its filter loses the group axis, which leaves exactly the layout the ungrouped reference
    // expects, forward or transposed.
    conv_problem q = p;
    q.data[1] = Cg;
    q.output[1] = K;
    q.filter.erase(q.filter.begin());
    const std::vector<float> xg = channel_slice(x, p.data, g * Cg, Cg);
    const std::vector<float> wg(w.begin() + static_cast<std::ptrdiff_t>(g * per_group),
                                w.begin() + static_cast<std::ptrdiff_t>((g + 1) * per_group));
    const std::vector<double> yg = transposed ? testing::reference_transposed_convolution(xg, wg, q)
                                              : testing::reference_convolution(xg, wg, q);
    // Input and output channels advance by different steps per group, Cg for the slice and K for
    // the result.
    channel_place(y, p.output, g * K, K, yg);
  }
  return y;
}

// The size check returns early from this helper on a mismatch, so the loop cannot index past the
// shorter vector.
void expect_close(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
}

TEST(GroupedConvolutionOp, ValuesAgainstPerGroupReference) {
  const std::vector<conv_problem> problems = {
      {{1, 8, 6, 6}, {2, 3, 4, 3, 3}, {1, 6, 4, 4}, {1, 1}, {1, 1}, {0, 0}},
      {{2, 6, 9}, {3, 2, 2, 3}, {2, 6, 5}, {2}, {1}, {1}},
      {{1, 4, 7, 5}, {4, 2, 1, 2, 2}, {1, 8, 3, 3}, {2, 2}, {2, 1}, {1, 0}},
      {{1, 4, 3, 4, 3}, {2, 1, 2, 2, 2, 2}, {1, 2, 2, 3, 2}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
  };
  for (const conv_problem& p : problems) {
    // The rows have no name, so the filter's element count identifies the row in a failure
    // message.
    SCOPED_TRACE(element_count(p.filter));
    // Fixed seeds make each run use the same values; they differ so that data and filter are not
    // drawn from one sequence.
    const std::vector<float> x = testing::random_values<float>(element_count(p.data), 3);
    const std::vector<float> w = testing::random_values<float>(element_count(p.filter), 4);
    padding_list end(p.begin.size(), 0);
    // End paddings that give the expected output length.
    for (std::size_t i = 0; i < p.begin.size(); ++i) {
      // The length covered by the dilated window; index 3 skips the group and the two channel
      // axes. A window of 2 with dilation 2 covers (2 - 1) * 2 + 1 = 3.
      const std::int64_t window =
          (static_cast<std::int64_t>(p.filter[3 + i]) - 1) * static_cast<std::int64_t>(p.dilations[i]) + 1;
      end[i] = (static_cast<std::int64_t>(p.output[2 + i]) - 1) * static_cast<std::int64_t>(p.strides[i]) +
               window - static_cast<std::int64_t>(p.data[2 + i]) - p.begin[i];
      // Negative when the stride leaves input elements unused. In the third problem axis 0 gives
      // (3 - 1) * 2 + 3 - 7 - 1 = -1; with 0 instead, (7 + 1 - 3) / 2 + 1 still rounds down to 3.
      if (end[i] < 0) end[i] = 0;
    }
    auto node = make_grouped_convolution_op(
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(p.data)),
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(p.filter)), p.strides,
        p.begin, end, p.dilations);
    // This confirms that the paddings worked out above lead to the wanted shape, on which the
    // reference relies.
    ASSERT_EQ(node->output_partial_shape(0), core::partial_shape_from_static_shape(p.output));
    ASSERT_TRUE(node->has_evaluate());
    bool ok = false;
    const core::tensor_handle out =
        testing::evaluate(*node, core::element_type_f32,
                          {testing::tensor_of(core::element_type_f32, p.data, x),
                           testing::tensor_of(core::element_type_f32, p.filter, w)},
                          &ok);
    ASSERT_TRUE(ok);
    expect_close(testing::values_of<float>(out), grouped_reference(x, w, p, false));
  }
}

// One row for the transposed operator, whose expected text is the output shape.
struct transposed_case {
  const char* data;
  const char* filter;
  std::vector<std::uint64_t> sizes;  // empty: two inputs
  stride_list strides;
  const char* expected;
};

TEST(GroupedTransposedConvolutionOp, ShapeTable) {
  // Transposed filters are [G, C/G, K, window...]. Without a sizes input a length is (in - 1) *
  // stride + window, so 4 * 2 + 3 = 11 in the first row and 3 * 3 + 2 = 11 in the last. In the
  // second row the sizes 7 and 9 replace the computed 11.
  const std::vector<transposed_case> cases = {
      {"[1,8,5,5]", "[2,4,3,3,3]", {}, {2, 2}, "[1,6,11,11]"},
      {"[1,8,5,5]", "[2,4,3,3,3]", {7, 9}, {2, 2}, "[1,6,7,9]"},
      {"[1,?,5,5]", "[2,4,3,3,3]", {}, {1, 1}, "[1,6,7,7]"},
      {"[2,6,4]", "[3,2,1,2]", {}, {3}, "[2,3,11]"},
  };
  for (const transposed_case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " * " + c.filter);
    const std::size_t n = c.strides.size();
    std::shared_ptr<grouped_transposed_convolution_op> node;
    // The choice selects the overload: two inputs compute the lengths, three take them from the
    // constant. The three-input form also takes the mode and the output padding, here one zero per
    // axis.
    if (c.sizes.empty()) {
      node = make_grouped_transposed_convolution_op(f32(c.data), f32(c.filter), c.strides, {}, {},
                                                    stride_list(n, 1));
    } else {
      node = make_grouped_transposed_convolution_op(
          f32(c.data), f32(c.filter), sizes_constant(core::element_type_i64, c.sizes), c.strides, {}, {},
          stride_list(n, 1), padding_mode::explicit_pads, padding_list(n, 0));
    }
    EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text(c.expected));
  }
  // The output-spatial input names the count when neither rank is known.
  auto node = make_grouped_transposed_convolution_op(f32("..."), f32("..."),
                                                     input_shaped(core::element_type_i32, "[3]"), {}, {}, {},
                                                     {}, padding_mode::explicit_pads, {});
  // The sizes input has length 3, so there are three spatial axes and, with batch and channels,
  // five dimensions, though no value is known.
  EXPECT_EQ(node->output_partial_shape(0), partial_shape_from_text("[?,?,?,?,?]"));
  // The empty output padding is filled to the same three axes.
  EXPECT_EQ(node->output_padding(), (padding_list{0, 0, 0}));
}

TEST(GroupedTransposedConvolutionOp, Failures) {
  const auto with_sizes = [](core::element_type type, const char* sizes_shape) {
    // The inner function runs after with_sizes has returned, so it must capture by value; the
    // pointer it copies refers to a string literal, which lives on.
    return [=] {
      make_grouped_transposed_convolution_op(f32("[1,8,5,5]"), f32("[2,4,3,3,3]"),
                                             input_shaped(type, sizes_shape), {1, 1}, {}, {}, {1, 1},
                                             padding_mode::explicit_pads, {0, 0});
    };
  };
  EXPECT_NE(failure_text(with_sizes(core::element_type_f32, "[2]")).find("integer element type"),
            std::string::npos);
  // The same call with an integer type succeeds, which shows that the type alone caused the
  // failure above.
  EXPECT_EQ(failure_text(with_sizes(core::element_type_i32, "[2]")), "no failure");
  EXPECT_NE(failure_text(with_sizes(core::element_type_i32, "[2,1]")).find("one-dimensional"),
            std::string::npos);
  // Three sizes are given while data and filter have two spatial axes.
  EXPECT_NE(failure_text([] {
              make_grouped_transposed_convolution_op(
                  f32("[1,8,5,5]"), f32("[2,4,3,3,3]"), sizes_constant(core::element_type_i64, {7, 9, 4}),
                  {1, 1}, {}, {}, {1, 1}, padding_mode::explicit_pads, {0, 0});
            }).find("one entry per spatial axis"),
            std::string::npos);
  // Three groups of 4 input channels need 12, but the data has 8.
  EXPECT_NE(
      failure_text([] {
        make_grouped_transposed_convolution_op(f32("[1,8,5,5]"), f32("[3,4,3,3,3]"), {1, 1}, {}, {}, {1, 1});
      }).find("group count"),
      std::string::npos);
  // The output padding has one entry for two spatial axes.
  EXPECT_NE(failure_text([] {
              make_grouped_transposed_convolution_op(f32("[1,8,5,5]"), f32("[2,4,3,3,3]"), {1, 1}, {}, {},
                                                     {1, 1}, padding_mode::explicit_pads, {0});
            }).find("output padding"),
            std::string::npos);
  EXPECT_NE(failure_text([] {
              make_grouped_transposed_convolution_op(f32("[5]"), f32("[2,4,3,3,3]"), {}, {}, {}, {});
            }).find("rank 3 or more"),
            std::string::npos);
}

TEST(GroupedTransposedConvolutionOp, ValuesAgainstPerGroupReference) {
  const std::vector<conv_problem> problems = {
      {{1, 4, 3, 3}, {2, 2, 3, 2, 2}, {1, 6, 6, 6}, {2, 2}, {1, 1}, {0, 0}},
      {{2, 6, 4}, {3, 2, 1, 2}, {2, 3, 11}, {3}, {1}, {0}},
      {{1, 2, 3, 4}, {2, 1, 2, 3, 2}, {1, 4, 6, 4}, {2, 1}, {2, 1}, {1, 1}},
  };
  for (const conv_problem& p : problems) {
    SCOPED_TRACE(element_count(p.filter));
    const std::vector<float> x = testing::random_values<float>(element_count(p.data), 5);
    const std::vector<float> w = testing::random_values<float>(element_count(p.filter), 6);
    // The end paddings that give the expected length: (in - 1) * s + window - begin - end = out.
    padding_list end(p.begin.size(), 0);
    for (std::size_t i = 0; i < p.begin.size(); ++i) {
      const std::int64_t window =
          (static_cast<std::int64_t>(p.filter[3 + i]) - 1) * static_cast<std::int64_t>(p.dilations[i]) + 1;
      // The formula solved for end. In the third problem, axis 0 has a window of (3 - 1) * 2 + 1 =
      // 5 and gives (3 - 1) * 2 + 5 - 1 - 6 = 2. No clamp is needed, as the rows are chosen to
      // give zero or more.
      end[i] = (static_cast<std::int64_t>(p.data[2 + i]) - 1) * static_cast<std::int64_t>(p.strides[i]) +
               window - p.begin[i] - static_cast<std::int64_t>(p.output[2 + i]);
    }
    auto node = make_grouped_transposed_convolution_op(
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(p.data)),
        testing::input_of(core::element_type_f32, core::partial_shape_from_static_shape(p.filter)), p.strides,
        p.begin, end, p.dilations);
    ASSERT_EQ(node->output_partial_shape(0), core::partial_shape_from_static_shape(p.output));
    bool ok = false;
    const core::tensor_handle out =
        testing::evaluate(*node, core::element_type_f32,
                          {testing::tensor_of(core::element_type_f32, p.data, x),
                           testing::tensor_of(core::element_type_f32, p.filter, w)},
                          &ok);
    ASSERT_TRUE(ok);
    // The flag selects the scattering reference, which reads each group's filter as [C/G, K,
    // window...].
    expect_close(testing::values_of<float>(out), grouped_reference(x, w, p, true));
  }
}

TEST(GroupedTransposedConvolutionOp, AttachingOutputSizesAndCopies) {
  // A default-built node has no inputs, yet the sizes belong at index 2. Setting them therefore
  // fills inputs 0 and 1 with placeholders of shape [0] and attaches an integer input with one
  // entry per axis.
  grouped_transposed_convolution_op fresh;
  fresh.set_output_spatial_shape({7, 9});
  // Must hold before the inputs are read by index below.
  ASSERT_EQ(fresh.input_count(), 3u);
  EXPECT_EQ(fresh.input_partial_shape(0), partial_shape_from_text("[0]"));
  EXPECT_EQ(fresh.input_partial_shape(1), partial_shape_from_text("[0]"));
  EXPECT_EQ(fresh.input_partial_shape(2), partial_shape_from_text("[2]"));
  EXPECT_TRUE(core::element_type_is_integral_number(fresh.input_element_type(2)));

  auto node = make_grouped_transposed_convolution_op(f32("[1,8,5,5]"), f32("[2,4,3,3,3]"),
                                                     sizes_constant(core::element_type_i32, {7, 9}), {2, 2},
                                                     {}, {}, {1, 1}, padding_mode::explicit_pads, {0, 0});
  const auto copy = node->clone_on_inputs(
      {f32("[1,8,5,5]"), f32("[2,4,3,3,3]"), sizes_constant(core::element_type_i32, {6, 6})});
  // The copy takes its lengths from its own sizes input, 6 and 6, not from the 7 and 9 of the node
  // it was copied from.
  EXPECT_EQ(copy->output_partial_shape(0), partial_shape_from_text("[1,6,6,6]"));
  auto two =
      make_grouped_convolution_op(f32("[1,8,10,10]"), f32("[2,3,4,3,3]"), {2, 2}, {1, 1}, {0, 0}, {1, 1});
  const auto two_copy = std::dynamic_pointer_cast<grouped_convolution_op>(
      two->clone_on_inputs({f32("[1,8,12,12]"), f32("[2,3,4,3,3]")}));
  ASSERT_NE(two_copy, nullptr);
  EXPECT_EQ(two_copy->strides(), (stride_list{2, 2}));
  // The kept strides and paddings act on the larger data: (12 + 1 + 0 - 3) / 2 + 1 = 6 per axis.
  EXPECT_EQ(two_copy->output_partial_shape(0), partial_shape_from_text("[1,6,6,6]"));
  // The operator needs data and filter, so copying it onto a single input is refused.
  EXPECT_THROW(two->clone_on_inputs({f32("[1,8,12,12]")}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
