/*
 * Exercises the transposed convolution node from construction through copying and shape requests
 * to host evaluation. Most tests build a node from typed inputs that carry shapes but no data,
 * then look at its stored attributes, its inferred shape or the error it raises. The evaluation
 * tests share one table: a template helper builds a node per row, runs it on random tensors and
 * compares the result with a separate reference computation. That helper reads shape and padding
 * back from the node, so inference has to succeed before values are compared.
 */
#include "inferium/ops/convolution/transposed_convolution_op.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/ops/convolution/convolution_reference.hpp"
#include "tests/support/bound_test_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::conv_problem;
using testing::element_count;

graph::output_port input_shaped(core::element_type type, const char* shape) {
  return testing::input_of(type, core::partial_shape_from_text(shape));
}

std::string failure_text(const std::function<void()>& action) {
  // Anything that is not a general_error passes through and fails the calling test. If nothing is
  // thrown, the fixed text comes back, so a later search for the expected words fails and prints
  // it.
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

// The f32 type on the third input is what gets rejected. The error arises while the node is being
// made, so the whole construction has to sit inside the lambda.
TEST(TransposedConvolutionOp, OutputShapeInputMustBeInteger) {
  const std::string text = failure_text([] {
    make_transposed_convolution_op(
        input_shaped(core::element_type_f32, "[1,1,3]"), input_shaped(core::element_type_f32, "[1,1,3]"),
        input_shaped(core::element_type_f32, "[1]"), {1}, {}, {}, {1}, padding_mode::explicit_pads, {});
  });
  EXPECT_NE(text.find("integer element type"), std::string::npos) << text;
}

// A constant of 6 gives the node its spatial size at construction. Paddings and output padding are
// passed empty, and the output padding reads back as one zero for the single spatial axis.
TEST(TransposedConvolutionOp, ThreeInputFormMarksTheShapeInputAndSetsFlags) {
  auto sizes = testing::i32_constant({6});
  auto node = make_transposed_convolution_op(
      input_shaped(core::element_type_f32, "[1,1,3]"), input_shaped(core::element_type_f32, "[1,1,3]"),
      sizes->output_port(0), {2}, {}, {}, {1}, padding_mode::same_lower, {});
  EXPECT_TRUE(graph::has_input_marker_attribute(node->input_port(2)));
  EXPECT_EQ(node->output_padding(), (padding_list{0}));
  EXPECT_TRUE(core::partial_shape_equal(node->transposed_output_spatial_shape(),
                                        core::partial_shape_from_text("[6]")));
  // The node counts as static because its data and filter shapes are static and the requested size
  // is a constant.
  EXPECT_FALSE(node->is_dynamic());
}

// A copy must receive as many inputs as the form it was made from: three with a shape input, two
// without. The begin and end paddings differ (1 and 0), so a copy that swapped them would be
// noticed.
TEST(TransposedConvolutionOp, CopyFollowsTheListLength) {
  auto sizes = testing::i32_constant({6});
  auto node = make_transposed_convolution_op(
      input_shaped(core::element_type_f32, "[1,2,3]"), input_shaped(core::element_type_f32, "[2,1,3]"),
      sizes->output_port(0), {2}, {1}, {0}, {1}, padding_mode::explicit_pads, {1});
  const graph::output_port a = input_shaped(core::element_type_f32, "[1,2,3]");
  const graph::output_port b = input_shaped(core::element_type_f32, "[2,1,3]");
  // Two inputs would drop the requested size of a three-input node, so this throws instead of
  // yielding the two-input form.
  EXPECT_THROW(node->clone_on_inputs({a, b}), core::general_error);
  auto copy = std::dynamic_pointer_cast<transposed_convolution_op>(
      node->clone_on_inputs({a, b, sizes->output_port(0)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->input_count(), 3u);
  EXPECT_EQ(copy->strides(), node->strides());
  EXPECT_EQ(copy->dilations(), node->dilations());
  EXPECT_EQ(copy->padding_begin(), node->padding_begin());
  EXPECT_EQ(copy->padding_end(), node->padding_end());
  EXPECT_EQ(copy->get_padding_mode(), node->get_padding_mode());
  EXPECT_EQ(copy->output_padding(), node->output_padding());

  auto two = make_transposed_convolution_op(a, b, {2}, {1}, {0}, {1}, padding_mode::explicit_pads, {1});
  EXPECT_EQ(two->clone_on_inputs({a, b})->input_count(), 2u);
}

// A node created by name starts without data or filter. Setting the output shape must still place
// the sizes at input 2, so inputs 0 and 1 are filled first.
TEST(TransposedConvolutionOp, SettingTheOutputShapeOfAnEmptyNode) {
  auto node = op_set_by_number(1).create_ignoring_case("transposed_convolution");
  ASSERT_NE(node, nullptr);
  auto& op = dynamic_cast<transposed_convolution_op&>(*node);
  op.set_output_shape({4, 5});
  ASSERT_EQ(op.input_count(), 3u);
  // The fillers are constants of shape {0}, holding no elements, in the same default type as the
  // sizes.
  for (std::uint64_t i : {0u, 1u}) {
    auto empty = graph::cast_to_constant(op.input_source_node(i));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->shape(), (core::static_shape{0}));
    EXPECT_EQ(empty->element_type(), default_output_shape_element_type);
  }
  auto sizes = graph::cast_to_constant(op.input_source_node(2));
  ASSERT_NE(sizes, nullptr);
  // Reading the values as 64-bit integers relies on the default output shape type having that
  // width.
  EXPECT_EQ(testing::tensor_values<std::int64_t>(sizes->as_tensor()), (std::vector<std::int64_t>{4, 5}));

  // With two inputs, input 2 is added in the default type; with one, nothing fits.
  auto two = make_transposed_convolution_op(input_shaped(core::element_type_f32, "[1,1,3]"),
                                            input_shaped(core::element_type_f32, "[1,1,3]"), {1}, {}, {}, {1},
                                            padding_mode::explicit_pads, {});
  two->set_output_shape({7});
  EXPECT_EQ(two->input_count(), 3u);
  EXPECT_EQ(two->input_element_type(2), default_output_shape_element_type);
}

// Static input shapes are not enough: a shape input of known length 1 but unknown value still
// makes the node dynamic. Without that input, the data and filter shapes decide.
TEST(TransposedConvolutionOp, DynamicWhileTheRequestedSizesAreUnknown) {
  auto plain = make_transposed_convolution_op(
      input_shaped(core::element_type_f32, "[1,1,3]"), input_shaped(core::element_type_f32, "[1,1,3]"),
      input_shaped(core::element_type_i32, "[1]"), {1}, {}, {}, {1}, padding_mode::explicit_pads, {});
  EXPECT_TRUE(plain->is_dynamic());
  auto two = make_transposed_convolution_op(input_shaped(core::element_type_f32, "[1,1,3]"),
                                            input_shaped(core::element_type_f32, "[1,1,3]"), {1}, {}, {}, {1},
                                            padding_mode::explicit_pads, {});
  EXPECT_FALSE(two->is_dynamic());
  auto dynamic_data = make_transposed_convolution_op(input_shaped(core::element_type_f32, "[1,1,?]"),
                                                     input_shaped(core::element_type_f32, "[1,1,3]"), {1}, {},
                                                     {}, {1}, padding_mode::explicit_pads, {});
  EXPECT_TRUE(dynamic_data->is_dynamic());
}

struct eval_case {
  const char* name;
  core::static_shape data, filter;
  // Dilations come before the paddings in this struct but after them in
  // make_transposed_convolution_op, so a row can't be copied straight into a call.
  stride_list strides, dilations;
  padding_list begin, end, output_padding;
  padding_mode mode;
  std::vector<std::int32_t> requested;  // empty: two inputs
};

// Filters are laid out as input channels, output channels, then spatial sizes. An output size is
// (data - 1) * stride + (filter - 1) * dilation + 1 - begin - end + output padding. The second row
// gives 5 * 3 + 4 - 2 - 1 + 2 = 18, and the 3-D row gives 3, 4 and 5. In the same_lower row the
// unpadded sizes 7 and 9 exceed the requested 6 and 8 by one, which becomes padding.
const eval_case eval_cases[] = {
    {"1-D stride 2", {2, 3, 5}, {3, 2, 3}, {2}, {1}, {0}, {0}, {0}, padding_mode::explicit_pads, {}},
    {"1-D pads and output padding",
     {1, 2, 6},
     {2, 3, 4},
     {3},
     {1},
     {2},
     {1},
     {2},
     padding_mode::explicit_pads,
     {}},
    {"2-D dilated",
     {1, 2, 4, 3},
     {2, 2, 3, 2},
     {2, 1},
     {2, 3},
     {1, 0},
     {0, 2},
     {1, 0},
     padding_mode::explicit_pads,
     {}},
    {"2-D same lower to a size",
     {1, 2, 3, 4},
     {2, 3, 3, 3},
     {2, 2},
     {1, 1},
     {},
     {},
     {},
     padding_mode::same_lower,
     {6, 8}},
    {"2-D same upper to a size",
     {2, 1, 3, 3},
     {1, 2, 2, 3},
     {2, 3},
     {1, 1},
     {},
     {},
     {},
     padding_mode::same_upper,
     {5, 9}},
    {"3-D",
     {1, 2, 2, 3, 2},
     {2, 2, 2, 2, 3},
     {2, 1, 2},
     {1, 2, 1},
     {0, 1, 1},
     {1, 0, 0},
     {0, 0, 1},
     padding_mode::explicit_pads,
     {}},
};

template <typename T>
void check_against_reference(core::element_type type, double tolerance) {
  // The seed grows by two per row, so data and filter differ from each other and between rows, yet
  // repeat from run to run.
  std::uint32_t seed = 5;
  for (const eval_case& c : eval_cases) {
    SCOPED_TRACE(c.name);
    const graph::output_port data = testing::input_of(type, core::partial_shape_from_static_shape(c.data));
    const graph::output_port filter =
        testing::input_of(type, core::partial_shape_from_static_shape(c.filter));
    std::shared_ptr<transposed_convolution_op> node;
    graph::tensor_list inputs;
    const std::vector<T> x = testing::random_values<T>(element_count(c.data), seed++);
    const std::vector<T> w = testing::random_values<T>(element_count(c.filter), seed++);
    inputs.push_back(testing::tensor_of<T>(type, c.data, x));
    inputs.push_back(testing::tensor_of<T>(type, c.filter, w));
    if (c.requested.empty()) {
      node = make_transposed_convolution_op(data, filter, c.strides, c.begin, c.end, c.dilations, c.mode,
                                            c.output_padding);
    } else {
      node = make_transposed_convolution_op(data, filter, testing::i32_constant(c.requested)->output_port(0),
                                            c.strides, c.begin, c.end, c.dilations, c.mode, c.output_padding);
      // The sizes go in twice: as a constant when building, which makes the inferred shape static,
      // and as a third tensor for evaluation.
      inputs.push_back(testing::i32_tensor(c.requested, {c.requested.size()}));
    }
    // The lengths are read from this shape below, which needs known dimensions. A failed ASSERT
    // leaves the helper, so the remaining rows are skipped; the trace names the row.
    ASSERT_TRUE(core::partial_shape_is_static(node->output_partial_shape(0)));
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(*node, type, inputs, &ok);
    ASSERT_TRUE(ok);
    const core::static_shape out_shape = core::partial_shape_to_lengths(node->output_partial_shape(0));
    ASSERT_EQ(core::tensor_handle_shape(out), out_shape);
    if (!c.requested.empty()) {
      // Spatial axes follow batch and channels, hence the offset of 2.
      for (std::size_t i = 0; i < c.requested.size(); ++i)
        EXPECT_EQ(out_shape[2 + i], static_cast<std::uint64_t>(c.requested[i]));
    }
    // Padding is taken from the node and not from the row, because the same_ rows leave it empty
    // and the node derives it. The end padding isn't passed, as the output shape already bounds
    // the result.
    const conv_problem p{c.data,          c.filter,          out_shape,
                         node->strides(), node->dilations(), node->padding_begin()};
    const std::vector<double> want = testing::reference_transposed_convolution(x, w, p);
    const std::vector<T> got = testing::values_of<T>(out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(static_cast<double>(got[i]), want[i], tolerance) << i;
  }
}

TEST(TransposedConvolutionOp, HostEvaluationMatchesTheDirectReferenceF32) {
  check_against_reference<float>(core::element_type_f32, 1e-5);
}

// Zero tolerance: integer results must equal the reference exactly.
TEST(TransposedConvolutionOp, HostEvaluationMatchesTheDirectReferenceI32) {
  check_against_reference<std::int32_t>(core::element_type_i32, 0.0);
}

// The shape input has no value at construction, so the node builds without error; -4 is first seen
// when the tensors arrive.
TEST(TransposedConvolutionOp, NegativeRequestedSizeIsRejectedOnEvaluation) {
  auto node = make_transposed_convolution_op(
      input_shaped(core::element_type_f32, "[1,1,3]"), input_shaped(core::element_type_f32, "[1,1,3]"),
      input_shaped(core::element_type_i32, "[1]"), {1}, {}, {}, {1}, padding_mode::explicit_pads, {});
  EXPECT_THROW(testing::evaluate(*node, core::element_type_f32,
                                 {testing::tensor_of<float>(core::element_type_f32, {1, 1, 3}, {1, 2, 3}),
                                  testing::tensor_of<float>(core::element_type_f32, {1, 1, 3}, {1, 1, 1}),
                                  testing::i32_tensor({-4}, {1})}),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
