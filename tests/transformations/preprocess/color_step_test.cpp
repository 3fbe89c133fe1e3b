// The colour conversion step: the nodes it builds for each pair of formats, the pairs it refuses,
// and evaluated results against OpenCV's cvtColor.

#include "inferium/transformations/preprocess/color_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_1.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_2.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/rounding_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using graph::color_format;
using preprocess_testing::constant_input_values;
using preprocess_testing::expect_check_failure;
using preprocess_testing::input_port_of;
using preprocess_testing::node_as;

// Every convert_color_action call in this file gets this null pointer as its model. The
// conversions tested here are built from the ports and the context, so no model needs to exist
// beforehand; evaluate() creates one later around the finished port.
std::shared_ptr<graph::model> no_model;
core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }
core::layout layout(const char* text) { return core::layout_parse(text); }
std::uint32_t code(color_format f) { return graph::color_format_code(f); }

// Fills in only the two fields these tests need, the current format and the current layout. A
// successful conversion writes the new format code back into the context, so each conversion needs
// a fresh context; reusing one would start from the previous target format.
preprocess_context context_for(color_format from, const char* current_layout) {
  preprocess_context context;
  context.color_format = code(from);
  context.current_layout = layout(current_layout);
  return context;
}

// Evaluates `port` with the graph inputs `inputs` fed by `tensors`.
core::tensor_handle evaluate(const graph::output_port& port, const graph::output_port_list& inputs,
                             const graph::tensor_list& tensors) {
  graph::parameter_list parameters;
  // Parameters are listed in the order of `inputs`, and the tensors are matched to them by
  // position. Callers must therefore pass planes in port order, for example Y, U, V. A port whose
  // node is not a graph input would give a null parameter here.
  for (const auto& input : inputs) {
    parameters.push_back(std::dynamic_pointer_cast<graph::graph_input_node>(input.node_shared()));
  }
  // The port under test becomes the only result of a throwaway model, which is why a single output
  // slot is enough below.
  auto m = graph::model::construct_results_parameters({graph::make_result_node(port)}, parameters, "color");
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(*m, outputs, tensors, context);
  return outputs.at(0);
}

// The raw pointer carries no length, so type and shape must describe the buffer exactly: u8 with
// {1,2,2,3} needs 12 bytes. Callers keep the buffer alive until the evaluated values have been
// read.
core::tensor_handle wrap(core::element_type type, const core::static_shape& s, void* data) {
  return core::tensor_handle_wrap_memory(type, s, data);
}

// With equal source and target formats the step returns the very ports it was given. Two ports are
// passed for a one-plane format, so the test also shows that the whole list is handed back, not
// just its first entry.
TEST(ConvertColorStep, EqualFormatsPassEveryPortThrough) {
  preprocess_context context = context_for(color_format::gray, "NHWC");
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,4,4,1]"),
                                   input_port_of(core::element_type_u8, "[1,4,4,1]")};
  const preprocess_action_result result =
      convert_color_action{code(color_format::gray)}(ports, no_model, context);
  EXPECT_EQ(result.nodes, ports);
  EXPECT_FALSE(result.needs_revalidation);
}

TEST(ConvertColorStep, LumaChromaFormatsBuildTheirConversions) {
  {
    preprocess_context context = context_for(color_format::nv12_two_planes, "NHWC");
    // NV12 halves the chroma in both directions: a 4x6 luma plane goes with a 2x3 plane holding
    // two values (U and V) per position. The colour output takes its rows and columns from the
    // luma plane, hence [1,4,6,3].
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,4,6,1]"),
                                     input_port_of(core::element_type_u8, "[1,2,3,2]")};
    const auto rgb = convert_color_action{code(color_format::rgb)}(ports, no_model, context);
    EXPECT_NE(node_as<ops::two_plane_yuv_to_color_op_2>(rgb.nodes[0]), nullptr);
    EXPECT_TRUE(rgb.needs_revalidation);
    EXPECT_EQ(context.color_format, code(color_format::rgb));
    EXPECT_EQ(rgb.nodes[0].partial_shape(), shape("[1,4,6,3]"));
  }
  {
    preprocess_context context = context_for(color_format::nv12_two_planes, "NHWC");
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,4,6,1]"),
                                     input_port_of(core::element_type_u8, "[1,2,3,2]")};
    // The luma plane already is the gray image, so no node is built: the Y port comes back
    // unchanged and the UV port is dropped. The step still asks for revalidation.
    const auto gray = convert_color_action{code(color_format::gray)}(ports, no_model, context);
    ASSERT_EQ(gray.nodes.size(), 1u);
    EXPECT_EQ(gray.nodes[0], ports[0]);
    EXPECT_TRUE(gray.needs_revalidation);
  }
  {
    preprocess_context context = context_for(color_format::i420_single_plane, "NHWC");
    // In the one-plane form the chroma rows sit below the luma rows, so 6 rows of 4 columns
    // describe an image of 4 rows: 4 * 3 / 2 = 6.
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,6,4,1]")};
    const auto bgr = convert_color_action{code(color_format::bgr)}(ports, no_model, context);
    EXPECT_NE(node_as<ops::planar_yuv_to_color_op_1>(bgr.nodes[0]), nullptr);
  }
}

TEST(ConvertColorStep, PortCountsOfLumaChromaFormatsAreCheckedFirst) {
  graph::output_port_list two = {input_port_of(core::element_type_u8, "[1,6,4,1]"),
                                 input_port_of(core::element_type_u8, "[1,6,4,1]")};
  // A one-plane format given two ports fails, and the context must still name NV12 afterwards,
  // because a caller reads the format from there.
  preprocess_context one_plane = context_for(color_format::nv12_single_plane, "NHWC");
  expect_check_failure([&] { convert_color_action{code(color_format::rgb)}(two, no_model, one_plane); },
                       "exactly one input");
  EXPECT_EQ(one_plane.color_format, code(color_format::nv12_single_plane));
  // The target here is `undefined`, yet the expected message is about the number of ports. That
  // pins the order of the checks: the port count is examined before the target format.
  preprocess_context three_planes = context_for(color_format::i420_three_planes, "NHWC");
  expect_check_failure(
      [&] { convert_color_action{code(color_format::undefined)}(two, no_model, three_planes); },
      "exactly three inputs");
}

TEST(ConvertColorStep, UnreachableTargetsAreRefusedWithBothNames) {
  // The port count and shape fit a one-plane image of 4 rows and 4 columns, so the target format
  // is the only thing left to refuse.
  graph::output_port_list one = {input_port_of(core::element_type_u8, "[1,6,4,1]")};
  preprocess_context nv12 = context_for(color_format::nv12_single_plane, "NHWC");
  expect_check_failure([&] { convert_color_action{code(color_format::rgbx)}(one, no_model, nv12); },
                       "NV12 data cannot be converted to RGBX");
  preprocess_context i420 = context_for(color_format::i420_single_plane, "NHWC");
  expect_check_failure([&] { convert_color_action{code(color_format::bgrx)}(one, no_model, i420); },
                       "I420 data: NV12 data cannot be converted to BGRX");
  struct row {
    color_format from, to;
  };
  // These pairs cover several kinds of missing route: colour back to luma and chroma, adding a
  // fourth channel, four channels straight to gray, gray to colour, and an undefined source.
  const row rows[] = {{color_format::rgb, color_format::nv12_two_planes},
                      {color_format::bgr, color_format::rgbx},
                      {color_format::rgbx, color_format::gray},
                      {color_format::gray, color_format::rgb},
                      {color_format::undefined, color_format::bgr},
                      {color_format::bgrx, color_format::i420_single_plane}};
  for (const row& r : rows) {
    preprocess_context context = context_for(r.from, "NHWC");
    // The same three-channel shape is used for each row, even where the source format has one or
    // four channels. The expected message names the two formats and not the shape, so the pair
    // must be rejected before the channel count matters.
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,4,4,3]")};
    expect_check_failure(
        [&] { convert_color_action{code(r.to)}(ports, no_model, context); },
        "from " + graph::color_format_name(r.from) + " to " + graph::color_format_name(r.to));
    // A refused conversion must leave the source format in place; otherwise later steps would
    // treat unconverted data as already converted.
    EXPECT_EQ(context.color_format, code(r.from));
  }
}

// The weighting is a convolution, which expects channels on axis 1. For NHWC data the shapes
// therefore go [1,224,224,3] to [1,3,224,224], through the convolution to [1,1,224,224], and back
// to [1,224,224,1]. The test walks this chain from the output towards the input.
TEST(ConvertColorStep, GrayOfChannelLastDataMovesTheChannelsAroundTheWeighting) {
  preprocess_context context = context_for(color_format::rgb, "NHWC");
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,224,224,3]")};
  const auto result = convert_color_action{code(color_format::gray)}(ports, no_model, context);
  EXPECT_TRUE(result.needs_revalidation);
  EXPECT_EQ(context.color_format, code(color_format::gray));
  const graph::output_port out = result.nodes.at(0);
  EXPECT_EQ(out.partial_shape(), shape("[1,224,224,1]"));
  EXPECT_EQ(out.element_type(), core::element_type_u8);
  // transpose <- convert back <- round <- convolution <- convert <- transpose.
  ASSERT_NE(node_as<ops::transpose_op>(out), nullptr);
  // The order lists, for each output axis, the input axis it is taken from: {0,2,3,1} turns
  // [1,1,224,224] into [1,224,224,1]. It is the inverse of the {0,3,1,2} checked at the other end
  // of the chain.
  EXPECT_EQ(constant_input_values(out, 1), (std::vector<std::int64_t>{0, 2, 3, 1}));
  const auto back = out.node()->input_source_node(0);
  ASSERT_TRUE(ops::is_element_type_conversion_op(back));
  const auto round = std::dynamic_pointer_cast<ops::rounding_op>(back->input_source_node(0));
  ASSERT_NE(round, nullptr);
  // Rounding has to come before the conversion back to u8, so that the fraction is settled by this
  // node and not by the cast. Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  EXPECT_EQ(round->mode(), ops::rounding_mode::ties_to_even);
  const auto convolution = std::dynamic_pointer_cast<ops::convolution_op>(round->input_source_node(0));
  ASSERT_NE(convolution, nullptr);
  EXPECT_EQ(convolution->output_partial_shape(0), shape("[1,1,224,224]"));
  // The weights are fractions, so the convolution must run in the real type; in u8 they could not
  // be represented.
  EXPECT_EQ(convolution->input_element_type(0), preprocess_real_type);
  // Two hops up from the convolution: the first reaches the conversion to the real type, the
  // second the transpose in front of it.
  const auto first = convolution->input_source_node(0)->input_source_node(0);
  ASSERT_NE(std::dynamic_pointer_cast<ops::transpose_op>(first), nullptr);
  EXPECT_EQ(constant_input_values(first->default_output_port(), 1), (std::vector<std::int64_t>{0, 3, 1, 2}));
}

// Channel-first f32 data already has the axis order and a real type that the convolution can use.
// The output port therefore belongs to the convolution itself, with no rounding, conversion or
// transpose behind it.
TEST(ConvertColorStep, GrayOfChannelFirstRealDataIsOneConvolution) {
  preprocess_context context = context_for(color_format::bgr, "NCHW");
  graph::output_port_list ports = {input_port_of(core::element_type_f32, "[1,3,2,2]")};
  const graph::output_port out =
      convert_color_action{code(color_format::gray)}(ports, no_model, context).nodes.at(0);
  ASSERT_NE(node_as<ops::convolution_op>(out), nullptr);
  EXPECT_EQ(out.partial_shape(), shape("[1,1,2,2]"));
  // BGR weighs channel 0 with the blue weight.
  std::vector<float> data(12);
  // The pattern gives 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4, 0. The three channels of a pixel differ
  // from one another, so weights applied to the wrong channel change the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i * 7 % 11);
  const core::tensor_handle t =
      evaluate(out, ports, {wrap(core::element_type_f32, {1, 3, 2, 2}, data.data())});
  const auto* values = static_cast<const float*>(core::tensor_handle_data(t));
  for (std::size_t p = 0; p < 4; ++p) {
    // In NCHW each channel is a run of 4 values, so pixel p has its channels at p, 4 + p and 8 +
    // p. For p = 0 these are 0, 6 and 1, giving 6 times the second weight plus 1 times the first.
    // The weights run in reverse because the channels are B, G, R.
    const float expected =
        gray_weight_third * data[p] + gray_weight_second * data[4 + p] + gray_weight_first * data[8 + p];
    // The tolerance allows for float sums that the convolution may form in another order than this
    // expression.
    EXPECT_NEAR(values[p], expected, 1e-4f);
  }
}

TEST(ConvertColorStep, GrayNeedsRankFourAndThreeChannels) {
  preprocess_context context = context_for(color_format::rgb, "NHWC");
  // The layout marks the last axis as channels, and 4 is not a count the three weights can be
  // applied to, although the declared format is RGB.
  graph::output_port_list four = {input_port_of(core::element_type_u8, "[1,8,8,4]")};
  expect_check_failure([&] { convert_color_action{code(color_format::gray)}(four, no_model, context); },
                       "exactly 3 channels");
  // Channel axis and channel count are both fine here, so the rank is the only reason left to
  // refuse. The error has to come from the step itself, before a convolution is built on the wrong
  // number of axes.
  preprocess_context three_axes = context_for(color_format::rgb, "HWC");
  graph::output_port_list rank3 = {input_port_of(core::element_type_u8, "[8,8,3]")};
  expect_check_failure([&] { convert_color_action{code(color_format::gray)}(rank3, no_model, three_axes); },
                       "rank 4, not 3");
  EXPECT_EQ(context.color_format, code(color_format::rgb));
}

// Swapping RGB and BGR is a gather along the channel axis with descending indices. Element type
// and shape stay as they were, which fits the result not asking for revalidation.
TEST(ConvertColorStep, ReversingChannelsUsesARangeOrTheRuntimeChannelCount) {
  preprocess_context context = context_for(color_format::rgb, "NHWC");
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,2,2,3]")};
  const auto result = convert_color_action{code(color_format::bgr)}(ports, no_model, context);
  EXPECT_FALSE(result.needs_revalidation);
  const auto gather = node_as<ops::gather_op_3>(result.nodes.at(0));
  ASSERT_NE(gather, nullptr);
  // Input 1 of the gather holds the indices. They come from an arithmetic sequence node and not
  // from a constant, so the same construction can serve a channel count that is known only at run
  // time.
  EXPECT_NE(std::dynamic_pointer_cast<ops::arithmetic_sequence_typed_op>(gather->input_source_node(1)),
            nullptr);
  // Input 2 is the axis to gather along. In NHWC the channels are axis 3; the step takes this from
  // the layout.
  EXPECT_EQ(constant_input_values(result.nodes[0], 2), (std::vector<std::int64_t>{3}));
  // Interleaved pixels of three values each: 1, 2, 3 must become 3, 2, 1, and so on for the other
  // three pixels. Pixels keep their places, so only the order within each triple changes.
  std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const core::tensor_handle t =
      evaluate(result.nodes[0], ports, {wrap(core::element_type_u8, {1, 2, 2, 3}, data.data())});
  const auto* v = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  EXPECT_EQ(std::vector<std::uint8_t>(v, v + 12),
            (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

  // A dynamic channel axis: the count comes from the shape when the model runs.
  preprocess_context open = context_for(color_format::bgr, "NCHW");
  graph::output_port_list dynamic = {input_port_of(core::element_type_f32, "[1,?,1,2]")};
  const auto reversed = convert_color_action{code(color_format::rgb)}(dynamic, no_model, open);
  // Three channels of two values each, fed to a port whose channel count is open. Reversing axis 1
  // moves whole channels: {1,2}, {3,4}, {5,6} becomes {5,6}, {3,4}, {1,2}.
  std::vector<float> planes = {1, 2, 3, 4, 5, 6};
  const core::tensor_handle r =
      evaluate(reversed.nodes[0], dynamic, {wrap(core::element_type_f32, {1, 3, 1, 2}, planes.data())});
  const auto* f = static_cast<const float*>(core::tensor_handle_data(r));
  EXPECT_EQ(std::vector<float>(f, f + 6), (std::vector<float>{5, 6, 3, 4, 1, 2}));

  // The data does have three values on its last axis, but the layout leaves that axis unnamed. The
  // step relies on the layout and does not guess the channel axis from the shape.
  preprocess_context no_channels = context_for(color_format::rgb, "NHW?");
  expect_check_failure([&] { convert_color_action{code(color_format::bgr)}(ports, no_model, no_channels); },
                       "layout with a channel axis");
}

// Dropping the fourth channel is a slice; a gather follows only when the remaining three are in
// the wrong order. The two halves of the test cover a source that needs both and one that needs
// the slice alone.
TEST(ConvertColorStep, FourChannelsLoseTheLastAndMayBeReversed) {
  std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  preprocess_context context = context_for(color_format::rgbx, "NHWC");
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,1,2,4]")};
  const auto bgr = convert_color_action{code(color_format::bgr)}(ports, no_model, context);
  EXPECT_FALSE(bgr.needs_revalidation);
  EXPECT_EQ(context.color_format, code(color_format::bgr));
  const auto gather = node_as<ops::gather_op_3>(bgr.nodes.at(0));
  ASSERT_NE(gather, nullptr);
  // The slice must feed the gather and not the other way round. Reversing four channels first
  // would turn 1, 2, 3, 4 into 4, 3, 2, 1, and cutting the last would then keep the padding value
  // 4 and lose 1.
  EXPECT_NE(std::dynamic_pointer_cast<ops::slice_op>(gather->input_source_node(0)), nullptr);
  const core::tensor_handle t =
      evaluate(bgr.nodes[0], ports, {wrap(core::element_type_u8, {1, 1, 2, 4}, data.data())});
  const auto* v = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  EXPECT_EQ(std::vector<std::uint8_t>(v, v + 6), (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5}));

  // BGRX already has its colours in BGR order, so 1, 2, 3, 4 just becomes 1, 2, 3 and the slice is
  // the final node. The ports are reused, which works because evaluate() builds a separate model
  // around each result port.
  preprocess_context same = context_for(color_format::bgrx, "NHWC");
  const auto kept = convert_color_action{code(color_format::bgr)}(ports, no_model, same);
  EXPECT_NE(node_as<ops::slice_op>(kept.nodes.at(0)), nullptr);
  const core::tensor_handle k =
      evaluate(kept.nodes[0], ports, {wrap(core::element_type_u8, {1, 1, 2, 4}, data.data())});
  const auto* w = static_cast<const std::uint8_t*>(core::tensor_handle_data(k));
  EXPECT_EQ(std::vector<std::uint8_t>(w, w + 6), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
}

TEST(ConvertColorStep, LumaOfAOnePlaneImageIsItsFirstTwoThirdsOfRows) {
  preprocess_context context = context_for(color_format::i420_single_plane, "NHWC");
  // A one-plane 4:2:0 image of height h has h * 3 / 2 rows. Here 720 rows mean 480 luma rows and
  // 240 rows of chroma, and the gray image is the first 720 * 2 / 3 = 480 rows.
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,720,640,1]")};
  const auto gray = convert_color_action{code(color_format::gray)}(ports, no_model, context);
  EXPECT_TRUE(gray.needs_revalidation);
  ASSERT_NE(node_as<ops::slice_op>(gray.nodes.at(0)), nullptr);
  std::vector<std::uint8_t> data(720 * 640);
  // Each row is filled with its own index modulo 256, so a byte tells which row it came from.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 640);
  const core::tensor_handle t =
      evaluate(gray.nodes[0], ports, {wrap(core::element_type_u8, {1, 720, 640, 1}, data.data())});
  EXPECT_EQ(core::tensor_handle_shape(t), (core::static_shape{1, 480, 640, 1}));
  const auto* v = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  // Checks the first byte of the last luma row. Both sides wrap to 479 - 256 = 223. Row 223
  // carries the same value, so it is the shape check above that fixes the number of rows.
  EXPECT_EQ(v[479 * 640], static_cast<std::uint8_t>(479));
}

// Random image planes for the comparisons with OpenCV.
cv::Mat random_plane(int rows, int cols, int channels, unsigned seed) {
  cv::Mat m(rows, cols, CV_8UC(channels));
  // A fixed seed makes a failure repeatable. Callers give each plane its own seed, so that planes
  // mixed up by the step hold different data and show up as colour differences.
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(0, 255);
  for (int r = 0; r < rows; ++r) {
    // Each row is addressed through ptr(), which takes the row stride of the matrix into account,
    // and holds cols * channels bytes.
    auto* p = m.ptr<std::uint8_t>(r);
    for (int c = 0; c < cols * channels; ++c) p[c] = static_cast<std::uint8_t>(d(gen));
  }
  return m;
}

// Describes the matrix as one NHWC image, so a 4x6 matrix with two channels becomes {1,4,6,2}. The
// shape has no room for a row stride, so the matrix must be continuous, as those allocated by
// random_plane are. It must also outlive the tensor's use.
core::tensor_handle plane_tensor(cv::Mat& m) {
  return wrap(core::element_type_u8,
              {1, static_cast<std::uint64_t>(m.rows), static_cast<std::uint64_t>(m.cols),
               static_cast<std::uint64_t>(m.channels())},
              m.data);
}

// Largest absolute difference between the evaluated tensor and the OpenCV image.
int largest_difference(const core::tensor_handle& t, const cv::Mat& expected) {
  // An EXPECT is used because the ASSERT macros return without a value and cannot be used in a
  // function returning int.
  EXPECT_EQ(core::tensor_handle_shape(t),
            (core::static_shape{1, static_cast<std::uint64_t>(expected.rows),
                                static_cast<std::uint64_t>(expected.cols),
                                static_cast<std::uint64_t>(expected.channels())}));
  const auto* v = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  int worst = 0;
  // total() counts pixels, so it is multiplied by the channel count to get the number of bytes to
  // compare.
  const std::size_t n = expected.total() * expected.channels();
  // The loop walks the image as one flat array. A matrix with gaps between its rows is cloned
  // first, which packs the rows; otherwise index i would drift away from the tensor after the
  // first row.
  const cv::Mat dense = expected.isContinuous() ? expected : expected.clone();
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(v[i]) - int(dense.data[i])));
  return worst;
}

TEST(ConvertColorStepAgainstOpenCv, TwoPlaneAndOnePlaneNv12) {
  // Both sizes are even because the chroma plane has half of each: 4 rows of 6 UV pairs.
  const int h = 8, w = 12;
  cv::Mat y = random_plane(h, w, 1, 1);
  cv::Mat uv = random_plane(h / 2, w / 2, 2, 2);
  for (color_format to : {color_format::rgb, color_format::bgr}) {
    preprocess_context context = context_for(color_format::nv12_two_planes, "NHWC");
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,8,12,1]"),
                                     input_port_of(core::element_type_u8, "[1,4,6,2]")};
    const auto result = convert_color_action{code(to)}(ports, no_model, context);
    const core::tensor_handle t = evaluate(result.nodes.at(0), ports, {plane_tensor(y), plane_tensor(uv)});
    cv::Mat expected;
    cv::cvtColorTwoPlane(y, uv, expected,
                         to == color_format::rgb ? cv::COLOR_YUV2RGB_NV12 : cv::COLOR_YUV2BGR_NV12);
    // A difference of one level is accepted, since the two implementations may round their
    // arithmetic differently. Swapped U and V or swapped red and blue would go far beyond it on
    // random data.
    EXPECT_LE(largest_difference(t, expected), 1) << graph::color_format_name(to);
  }
  // One plane: the luma rows, then the interleaved chroma rows.
  cv::Mat combined(h * 3 / 2, w, CV_8UC1);
  y.copyTo(combined.rowRange(0, h));
  // Views the 4x6 two-channel chroma as 4 rows of 12 single bytes, the same 48 bytes in the same
  // order, so it fits below the 8 luma rows. The combined image has 8 * 3 / 2 = 12 rows, hence the
  // port shape [1,12,12,1].
  cv::Mat(h / 2, w, CV_8UC1, uv.data).copyTo(combined.rowRange(h, h * 3 / 2));
  preprocess_context context = context_for(color_format::nv12_single_plane, "NHWC");
  graph::output_port_list one = {input_port_of(core::element_type_u8, "[1,12,12,1]")};
  const auto result = convert_color_action{code(color_format::bgr)}(one, no_model, context);
  const core::tensor_handle t = evaluate(result.nodes.at(0), one, {plane_tensor(combined)});
  cv::Mat expected;
  cv::cvtColor(combined, expected, cv::COLOR_YUV2BGR_NV12);
  EXPECT_LE(largest_difference(t, expected), 1);
}

TEST(ConvertColorStepAgainstOpenCv, ThreePlaneI420) {
  const int h = 6, w = 8;
  cv::Mat y = random_plane(h, w, 1, 3);
  cv::Mat u = random_plane(h / 2, w / 2, 1, 4);
  cv::Mat v = random_plane(h / 2, w / 2, 1, 5);
  // OpenCV reads I420 as one plane: Y rows, then U, then V.
  std::vector<std::uint8_t> packed;
  // Copying from data to data + total() is right for continuous one-channel planes. The sizes are
  // 48, 12 and 12 bytes, together 72, which is 9 rows of 8.
  packed.insert(packed.end(), y.data, y.data + y.total());
  packed.insert(packed.end(), u.data, u.data + u.total());
  packed.insert(packed.end(), v.data, v.data + v.total());
  // This matrix is a view on the vector's memory, so it is created after the last insert; growing
  // the vector later could move the bytes away from under it.
  cv::Mat combined(h * 3 / 2, w, CV_8UC1, packed.data());
  for (color_format to : {color_format::rgb, color_format::bgr}) {
    preprocess_context context = context_for(color_format::i420_three_planes, "NHWC");
    // The ports stand in the order Y, U, V, as do the tensors below. U and V have the same shape,
    // so exchanging them would pass the shape checks and show only in the colours.
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,6,8,1]"),
                                     input_port_of(core::element_type_u8, "[1,3,4,1]"),
                                     input_port_of(core::element_type_u8, "[1,3,4,1]")};
    const auto result = convert_color_action{code(to)}(ports, no_model, context);
    const core::tensor_handle t =
        evaluate(result.nodes.at(0), ports, {plane_tensor(y), plane_tensor(u), plane_tensor(v)});
    cv::Mat expected;
    cv::cvtColor(combined, expected,
                 to == color_format::rgb ? cv::COLOR_YUV2RGB_I420 : cv::COLOR_YUV2BGR_I420);
    EXPECT_LE(largest_difference(t, expected), 1) << graph::color_format_name(to);
  }
  // The plane shapes of the three-plane format are those OpenCV's one-plane image splits into.
  const auto handler = graph::make_color_format_handler(code(color_format::i420_three_planes));
  // Plane 1 is the first chroma plane: the 6x8 image is halved to 3x4 with a single channel.
  EXPECT_EQ(handler->plane_shape(1, shape("[1,6,8,3]"), layout("NHWC")), shape("[1,3,4,1]"));
  // The arithmetic behind the packed image: 6 * 8 + 2 * 3 * 4 = 72 pixels, equal to 9 rows of 8.
  EXPECT_EQ(static_cast<int>(combined.total()), h * w + 2 * (h / 2) * (w / 2));
}

TEST(ConvertColorStepAgainstOpenCv, GrayFromEightBitColour) {
  // Odd sizes are fine here because each pixel carries its own three channels and nothing is
  // halved. The same bytes are read once as RGB and once as BGR, so the outer two weights must
  // change places between the runs.
  cv::Mat image = random_plane(5, 7, 3, 6);
  for (color_format from : {color_format::rgb, color_format::bgr}) {
    preprocess_context context = context_for(from, "NHWC");
    graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,5,7,3]")};
    const auto result = convert_color_action{code(color_format::gray)}(ports, no_model, context);
    const core::tensor_handle t = evaluate(result.nodes.at(0), ports, {plane_tensor(image)});
    cv::Mat expected;
    cv::cvtColor(image, expected, from == color_format::rgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
    // One level of difference leaves room for OpenCV rounding its weighted sum in another way than
    // the ties-to-even node of the step.
    EXPECT_LE(largest_difference(t, expected), 1) << graph::color_format_name(from);
  }
}

}  // namespace
}  // namespace inferium::transformations
