// The input side of the preprocessing build: new graph inputs per plane, their names, layouts and
// attributes, the implicit conversions, and evaluated results against arithmetic done here and
// against OpenCV.

#include "inferium/transformations/preprocess/input_preprocessing.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using graph::color_format;
using preprocess_testing::expect_check_failure;
using preprocess_testing::node_as;

// In these shape texts a question mark leaves a dimension open, so [1,3,?,?] fixes the batch and
// the channels only.
core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }
core::layout layout(const char* text) { return core::layout_parse(text); }

// x (f32, `input_shape`, layout NCHW, tensor name "x") + 0 -> result.
struct small_model {
  // The original input, kept so that tests can tell whether it was replaced in the model.
  std::shared_ptr<graph::graph_input_node> x;
  // The only reader of the input. Its source 0 shows what the preprocessing put in front of the
  // model: a new input, the last inserted step, or still `x` after a refused build.
  std::shared_ptr<graph::node_base> add;
  std::shared_ptr<graph::model> m;
};

small_model make_model(const char* input_shape, const char* model_layout = "NCHW") {
  small_model s;
  s.x = graph::make_graph_input_node(core::element_type_f32, shape(input_shape));
  s.x->set_given_name("x");
  s.x->output_port(0).set_names({"x"});
  // A null layout text leaves the input without a layout; the default describes the four axes as
  // NCHW.
  if (model_layout != nullptr) s.x->set_layout(layout(model_layout));
  // A one-element zero broadcasts over the input and leaves the values as they are, so the model's
  // output is the preprocessed input itself and can be compared directly.
  auto zero = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                     std::vector<float>{0.0f});
  s.add = ops::make_element_wise_add_op(s.x->output_port(0), zero->output_port(0));
  // The result gets a tensor name of its own, which gives the model a second name besides the
  // input's.
  s.add->output_port(0).set_names({"y"});
  s.m = graph::model::construct_results_parameters({graph::make_result_node(s.add->output_port(0))}, {s.x},
                                                   "m");
  return s;
}

core::tensor_handle evaluate(graph::model& m, const graph::tensor_list& inputs) {
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(m, outputs, inputs, context);
  return outputs.at(0);
}

// Even a description that changes nothing replaces the input by a new node. The new node must
// carry over all that callers can see of the old one: type, shape, tensor names, given name,
// layout and attributes.
TEST(InputPreprocessing, AnUndescribedInputIsRebuiltAsItWas) {
  small_model s = make_model("[1,3,4,4]");
  s.x->attributes()["note"] = core::any_value(std::string("kept"));
  input_info info;
  info.parameter = s.x;
  existing_tensor_names names;
  graph_input_list inputs{s.x};
  // False means that no validation is needed: type and shape are unchanged, and the reader is an
  // ordinary node.
  EXPECT_FALSE(build_input_preprocessing(info, s.m, names, inputs));
  ASSERT_EQ(inputs.size(), 1u);
  const auto& fresh = inputs.front();
  EXPECT_NE(fresh, s.x);
  EXPECT_EQ(fresh->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(fresh->output_partial_shape(0), shape("[1,3,4,4]"));
  EXPECT_EQ(fresh->output_port(0).names(), (graph::tensor_name_set{"x"}));
  EXPECT_EQ(fresh->given_name(), "x");
  EXPECT_EQ(fresh->layout(), layout("NCHW"));
  EXPECT_EQ(fresh->attributes().count("note"), 1u);
  // The reader now takes its data from the new input, so the old node no longer feeds the model's
  // computation.
  EXPECT_EQ(s.add->input_source_node(0), fresh);
  // The table of existing tensor names has not been filled, as this input has no plane names to
  // check against it.
  EXPECT_FALSE(names.collected);
}

// Here the result node reads the input directly, without a node in between. Replacing the input
// then changes the source of a graph output, and the call returns true even though type and shape
// are unchanged.
TEST(InputPreprocessing, AGraphOutputReadingTheInputAsksForValidation) {
  auto x = graph::make_graph_input_node(core::element_type_f32, shape("[2]"));
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x}, "direct");
  input_info info;
  info.parameter = x;
  existing_tensor_names names;
  graph_input_list inputs{x};
  EXPECT_TRUE(build_input_preprocessing(info, m, names, inputs));
}

// The steps name only the type conversion, the subtraction and the division. The tensor layout
// differs from the model's, and the transpose that bridges them is added by the build after the
// listed steps.
TEST(InputPreprocessing, ChannelLastBytesFeedAChannelFirstFloatModel) {
  small_model s = make_model("[1,3,2,4]");
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_element_type(in->tensor, core::element_type_u8);
  tensor_info_set_layout(in->tensor, layout("NHWC"));
  steps_convert_element_type(in->steps, core::element_type_f32);
  // One value per channel. At this point the data is still NHWC, so the values apply along the
  // last axis: 10 to channel 0, 20.5 to channel 1 and 30 to channel 2.
  steps_channel_values_first(in->steps, std::vector<float>{10.0f, 20.5f, 30.0f});
  steps_channel_values_second(in->steps, std::vector<float>{2.0f, 4.0f, 0.5f});
  preprocess_builder_build(*builder);

  ASSERT_EQ(s.m->parameters().size(), 1u);
  const auto fresh = s.m->parameters()[0];
  EXPECT_EQ(fresh->output_element_type(0), core::element_type_u8);
  // The model's [1,3,2,4] in NCHW means 3 channels, 2 rows and 4 columns; the same image in NHWC
  // is [1,2,4,3]. The test sets only the layout, and the shape is derived from it.
  EXPECT_EQ(fresh->output_partial_shape(0), shape("[1,2,4,3]"));
  EXPECT_EQ(fresh->layout(), layout("NHWC"));
  EXPECT_EQ(fresh->output_port(0).names(), (graph::tensor_name_set{"x"}));
  // add <- transpose <- divide <- subtract <- convert <- new input.
  const auto transpose = std::dynamic_pointer_cast<ops::transpose_op>(s.add->input_source_node(0));
  ASSERT_NE(transpose, nullptr);
  const auto divide = std::dynamic_pointer_cast<ops::division_op>(transpose->input_source_node(0));
  ASSERT_NE(divide, nullptr);
  const auto subtract = std::dynamic_pointer_cast<ops::subtraction_op>(divide->input_source_node(0));
  ASSERT_NE(subtract, nullptr);
  const auto convert = subtract->input_source_node(0);
  EXPECT_TRUE(ops::is_element_type_conversion_op(convert));
  EXPECT_EQ(convert->input_source_node(0), fresh);

  std::vector<std::uint8_t> pixels(24);
  // The multiplier and the prime modulus make the 24 values distinct, so a value that lands in the
  // wrong place is noticed.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
  const core::tensor_handle out =
      evaluate(*s.m, {core::tensor_handle_wrap_memory(core::element_type_u8, {1, 2, 4, 3}, pixels.data())});
  ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3, 2, 4}));
  const auto* values = static_cast<const float*>(core::tensor_handle_data(out));
  const float mean[] = {10.0f, 20.5f, 30.0f};
  const float scale[] = {2.0f, 4.0f, 0.5f};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t p = 0; p < 8; ++p) {
      // Pixel p keeps its channel c at p * 3 + c in the input and at c * 8 + p in the output, 8
      // being the pixels per channel. For p = 1 and c = 0 the input is 3 * 37 = 111, and (111 -
      // 10) / 2 = 50.5 is expected at output index 1.
      const float expected = (static_cast<float>(pixels[p * 3 + c]) - mean[c]) / scale[c] + 0.0f;
      // Exact equality is possible because small integers, the halves in the means and divisions
      // by powers of two are all represented exactly in float.
      EXPECT_EQ(values[c * 8 + p], expected) << c << "," << p;
    }
  }
}

// Repeats the channel-last case with a batch of two and a divisor that is not a power of two, this
// time against an independent computation. Where numpy is missing the test is skipped and not
// failed.
TEST(InputPreprocessing, ChannelLastBytesAgreeWithNumpy) {
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  small_model s = make_model("[2,3,3,5]");
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_element_type(in->tensor, core::element_type_u8);
  tensor_info_set_layout(in->tensor, layout("NHWC"));
  steps_convert_element_type(in->steps, core::element_type_f32);
  steps_channel_values_first(in->steps, std::vector<float>{127.5f, 100.0f, 3.0f});
  // A single number in place of a list divides each channel by the same value, unlike the
  // per-channel means above it.
  steps_channel_values_second(in->steps, 58.25f);
  preprocess_builder_build(*builder);
  // The model shape [2,3,3,5] is 2 images of 3 channels, 3 rows and 5 columns, so the channel-last
  // input is {2,3,5,3}, or 90 bytes.
  std::vector<std::uint8_t> pixels(2 * 3 * 5 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 53 + 7) % 256);
  const core::tensor_handle out =
      evaluate(*s.m, {core::tensor_handle_wrap_memory(core::element_type_u8, {2, 3, 5, 3}, pixels.data())});
  // The reference follows the graph's order: convert, subtract, divide, then transpose.
  // Subtracting before the transpose lets numpy broadcast the three means over the last axis. Each
  // operand is float32, because double arithmetic would round differently and break the exact
  // comparison below.
  const std::vector<std::string> lines = testing::run_numpy_program(
      "x = np.array(" + testing::python_list(pixels) +
      ", dtype=np.uint8).reshape(2, 3, 5, 3)\n"
      "mean = np.array([127.5, 100.0, 3.0], dtype=np.float32)\n"
      "y = ((x.astype(np.float32) - mean) / np.float32(58.25)).transpose(0, 3, 1, 2)\n"
      "out(y)\n");
  ASSERT_EQ(lines.size(), 1u);
  const testing::numpy_array reference = testing::parse_numpy_line(lines[0]);
  ASSERT_EQ(core::tensor_handle_shape(out), reference.shape);
  const auto* values = static_cast<const float*>(core::tensor_handle_data(out));
  for (std::size_t i = 0; i < reference.values.size(); ++i) {
    EXPECT_EQ(values[i], static_cast<float>(reference.values[i])) << i;
  }
}

// Only the tensor's type is described and no step is listed. The model still computes in f32, so
// the build itself has to place a conversion between the new f16 input and the reader.
TEST(InputPreprocessing, ATensorTypeAloneIsConvertedBackImplicitly) {
  small_model s = make_model("[1,3,2,2]");
  auto builder = preprocess_builder_make(s.m);
  tensor_info_set_element_type(preprocess_builder_input_by_name(*builder, "x")->tensor,
                               core::element_type_f16);
  preprocess_builder_build(*builder);
  EXPECT_EQ(s.m->input(0).element_type(), core::element_type_f16);
  const auto convert = s.add->input_source_node(0);
  EXPECT_TRUE(ops::is_element_type_conversion_op(convert));
  EXPECT_EQ(s.add->input_element_type(0), core::element_type_f32);
}

// One described input turns into two graph inputs, one per plane. The path to the model is colour
// conversion on u8, conversion to f32, then the added transpose from NHWC to the model's NCHW.
TEST(InputPreprocessing, TwoPlaneInputsGetSubNamesAndFeedOpenCvEqualColour) {
  small_model s = make_model("[1,3,8,12]");
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_element_type(in->tensor, core::element_type_u8);
  // The sub-names are given in plane order, Y first and UV second, and are appended to the input's
  // own name.
  tensor_info_set_color_format(in->tensor, graph::color_format_code(color_format::nv12_two_planes),
                               {"y", "uv"});
  // The colour step has to come first: it joins the two planes into one image, and the type
  // conversion then works on that single node.
  steps_convert_color(in->steps, graph::color_format_code(color_format::rgb));
  steps_convert_element_type(in->steps, core::element_type_f32);
  preprocess_builder_build(*builder);

  ASSERT_EQ(s.m->parameters().size(), 2u);
  const auto y = s.m->parameters()[0];
  const auto uv = s.m->parameters()[1];
  // The model wants 8 rows and 12 columns, so the luma plane is [1,8,12,1], and the chroma plane
  // has half of each with two values per position, [1,4,6,2].
  EXPECT_EQ(y->output_partial_shape(0), shape("[1,8,12,1]"));
  EXPECT_EQ(uv->output_partial_shape(0), shape("[1,4,6,2]"));
  // The plain name "x" is on neither plane. Each plane is found under the combined name, so that
  // the two inputs stay distinguishable.
  EXPECT_EQ(y->output_port(0).names(),
            (graph::tensor_name_set{std::string("x") + plane_name_separator + "y"}));
  EXPECT_EQ(uv->output_port(0).names(),
            (graph::tensor_name_set{std::string("x") + plane_name_separator + "uv"}));
  EXPECT_EQ(y->given_name(), std::string("x") + plane_name_separator + "y");
  EXPECT_EQ(y->layout(), layout(graph::color_plane_layout_text));

  cv::Mat luma(8, 12, CV_8UC1), chroma(4, 6, CV_8UC2);
  std::mt19937 gen(11);
  for (std::size_t i = 0; i < luma.total(); ++i) luma.data[i] = static_cast<std::uint8_t>(gen());
  // total() counts the 24 chroma positions; with two bytes each there are 48 bytes to fill.
  for (std::size_t i = 0; i < chroma.total() * 2; ++i) chroma.data[i] = static_cast<std::uint8_t>(gen());
  const core::tensor_handle out =
      evaluate(*s.m, {core::tensor_handle_wrap_memory(core::element_type_u8, {1, 8, 12, 1}, luma.data),
                      core::tensor_handle_wrap_memory(core::element_type_u8, {1, 4, 6, 2}, chroma.data)});
  cv::Mat rgb;
  cv::cvtColorTwoPlane(luma, chroma, rgb, cv::COLOR_YUV2RGB_NV12);
  ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3, 8, 12}));
  const auto* values = static_cast<const float*>(core::tensor_handle_data(out));
  float worst = 0;
  for (int c = 0; c < 3; ++c) {
    for (int p = 0; p < 96; ++p) {
      // OpenCV's image is interleaved and the model's output is planar, so pixel p of channel c is
      // at p * 3 + c on one side and at c * 96 + p on the other, with 8 * 12 = 96 pixels.
      worst = std::max(worst, std::abs(values[c * 96 + p] - static_cast<float>(rgb.data[p * 3 + c])));
    }
  }
  EXPECT_LE(worst, 1.0f);
}

// Without sub-names there is no distinct tensor name to give each plane, and "x" cannot stand for
// both. The planes then have no tensor names, and their node name is the generated one.
TEST(InputPreprocessing, PlanesWithoutSubNamesCarryNoNames) {
  small_model s = make_model("[1,3,8,12]");
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_color_format(in->tensor, graph::color_format_code(color_format::nv12_two_planes));
  steps_convert_color(in->steps, graph::color_format_code(color_format::bgr));
  preprocess_builder_build(*builder);
  ASSERT_EQ(s.m->parameters().size(), 2u);
  for (const auto& p : s.m->parameters()) {
    EXPECT_TRUE(p->output_port(0).names().empty());
    EXPECT_EQ(p->given_name(), p->generated_name());
  }
}

TEST(InputPreprocessing, ASubNameMustNotProduceAnExistingTensorName) {
  small_model s = make_model("[1,3,8,12]");
  // Takes in advance the very name the second plane would get from "x" and "uv". Tensor names must
  // be unique in a model, so the build has to refuse.
  s.add->output_port(0).set_names({"x/uv"});
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_color_format(in->tensor, graph::color_format_code(color_format::nv12_two_planes),
                               {"y", "uv"});
  steps_convert_color(in->steps, graph::color_format_code(color_format::bgr));
  const auto before = s.m->parameters();
  expect_check_failure([&] { preprocess_builder_build(*builder); }, "'x/uv'");
  // The collision concerns the second plane, yet neither the parameter list nor the reader may
  // have changed. The names must therefore be checked before the graph is touched.
  EXPECT_EQ(s.m->parameters(), before);
  EXPECT_EQ(s.add->input_source_node(0), s.x);
}

TEST(InputPreprocessing, DynamicSpatialSizeOpensBothAxes) {
  small_model s = make_model("[1,3,224,224]");
  auto builder = preprocess_builder_make(s.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  // A negative one for height and width leaves both open. Batch and channels still come from the
  // model's shape, which gives [1,3,?,?].
  tensor_info_set_spatial_static_shape(in->tensor, -1, -1);
  // The resize is given an algorithm but no size, so it aims at the spatial size the model
  // expects, 224 by 224. That is why the reader still sees a fixed shape behind an input that is
  // open.
  steps_resize(in->steps, 0);
  preprocess_builder_build(*builder);
  EXPECT_EQ(s.m->input(0).partial_shape(), shape("[1,3,?,?]"));
  EXPECT_NE(std::dynamic_pointer_cast<ops::resize_op_2>(s.add->input_source_node(0)), nullptr);
  EXPECT_EQ(s.add->input_partial_shape(0), shape("[1,3,224,224]"));

  small_model fixed = make_model("[1,3,224,224]");
  auto sized = preprocess_builder_make(fixed.m);
  // The arguments are height, then width: 480 lands on axis 2 and 640 on axis 3 of the NCHW shape.
  tensor_info_set_spatial_static_shape(preprocess_builder_input_by_index(*sized, 0)->tensor, 480, 640);
  steps_resize(preprocess_builder_input_by_index(*sized, 0)->steps, 0);
  preprocess_builder_build(*sized);
  EXPECT_EQ(fixed.m->input(0).partial_shape(), shape("[1,3,480,640]"));
}

TEST(InputPreprocessing, MemoryTypesAreSetOrErased) {
  small_model s = make_model("[1,3,2,2]");
  // The old input starts with an attribute of its own, so the test can tell a replaced value from
  // one merely carried over.
  s.x->output_port(0).attributes()[memory_type_attribute::key()] =
      make_memory_type_attribute_value(memory_type_attribute("old"));
  input_info info;
  info.parameter = s.x;
  // The flag says that the memory type was described at all; the text is the value to store. Both
  // are set by hand, as this test calls the input build directly.
  info.tensor->memory_text_set = true;
  info.tensor->memory_text = "shared";
  existing_tensor_names names;
  graph_input_list inputs{s.x};
  build_input_preprocessing(info, s.m, names, inputs);
  const core::property_map& set = inputs.front()->output_port(0).attributes();
  ASSERT_EQ(set.count(memory_type_attribute::key()), 1u);
  EXPECT_EQ(graph::any_value_as_runtime_attribute(set.at(memory_type_attribute::key())).attribute_to_text(),
            "shared");

  small_model e = make_model("[1,3,2,2]");
  e.x->output_port(0).attributes()[memory_type_attribute::key()] =
      make_memory_type_attribute_value(memory_type_attribute("old"));
  input_info erase;
  erase.parameter = e.x;
  // Here the flag is set and no text is given. That combination removes the attribute, in contrast
  // to an unset flag, which would describe nothing about the memory type.
  erase.tensor->memory_text_set = true;
  graph_input_list erased{e.x};
  build_input_preprocessing(erase, e.m, names, erased);
  EXPECT_EQ(erased.front()->output_port(0).attributes().count(memory_type_attribute::key()), 0u);
  // The attribute has no equality and cannot be read from text.
  const core::any_value a = make_memory_type_attribute_value(memory_type_attribute("a"));
  const core::any_value b = make_memory_type_attribute_value(memory_type_attribute("b"));
  EXPECT_THROW((void)(a == b), core::general_error);
}

// The first build replaces `s.x` in the list, but the description still points to it. The second
// build looks for an input that is no longer there and must fail before it rewires anything.
TEST(InputPreprocessing, AnInputMissingFromTheListFailsBeforeAnyReaderMoves) {
  small_model s = make_model("[1,3,2,2]");
  input_info info;
  info.parameter = s.x;
  tensor_info_set_element_type(info.tensor, core::element_type_f16);
  existing_tensor_names names;
  graph_input_list inputs{s.x};
  build_input_preprocessing(info, s.m, names, inputs);
  // Taken after the first build, so this is the source that build installed, not the original
  // input.
  const graph::node_ptr first_source = s.add->input_source_node(0);
  // A second description of the same input finds it gone from the list.
  expect_check_failure([&] { build_input_preprocessing(info, s.m, names, inputs); }, "described twice");
  EXPECT_EQ(s.add->input_source_node(0), first_source);
  EXPECT_EQ(inputs.size(), 1u);
}

TEST(InputPreprocessing, WhatTheModelCannotTakeIsRefused) {
  {
    // Two planes are described without a colour step to join them, so two nodes would arrive at a
    // model input that takes one.
    small_model s = make_model("[1,3,8,12]");
    auto builder = preprocess_builder_make(s.m);
    tensor_info_set_color_format(preprocess_builder_input_by_index(*builder, 0)->tensor,
                                 graph::color_format_code(color_format::nv12_two_planes));
    expect_check_failure([&] { preprocess_builder_build(*builder); }, "more than one input");
    EXPECT_EQ(s.add->input_source_node(0), s.x);
  }
  {
    // One plane passes the count check, but the data is still NV12 when the steps end, and the
    // refusal names that format.
    small_model s = make_model("[1,3,8,12]");
    auto builder = preprocess_builder_make(s.m);
    tensor_info_set_color_format(preprocess_builder_input_by_index(*builder, 0)->tensor,
                                 graph::color_format_code(color_format::nv12_single_plane));
    expect_check_failure([&] { preprocess_builder_build(*builder); }, "colour format NV12 (single plane)");
  }
  {
    small_model s = make_model("[1,3,8,12]");
    auto builder = preprocess_builder_make(s.m);
    // Width 13 against the model's 12, with no resize among the steps. The message is expected to
    // show both shapes and the input's name, so that a user can see which axis differs.
    tensor_info_set_shape(preprocess_builder_input_by_index(*builder, 0)->tensor, shape("[1,3,8,13]"));
    expect_check_failure([&] { preprocess_builder_build(*builder); },
                         "shape [1,3,8,13] does not fit the model's input shape [1,3,8,12] of the input x");
    // The refused build leaves the original node as the model's parameter.
    EXPECT_EQ(s.m->parameters()[0], s.x);
  }
}

// The second resize version has no host evaluation; the third computes the same resize from the
// same attribute record, sizes and axes, so the test evaluates through it.
void evaluate_resizes_through_the_third_version(graph::model& m) {
  for (const graph::node_ptr& node : m.ordered_nodes()) {
    const auto resize = std::dynamic_pointer_cast<ops::resize_op_2>(node);
    if (!resize) continue;
    // The third version takes scales between the sizes and the axes, which the second version does
    // not have. Two ones, one for each resized axis, fill that place.
    auto scales = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                         std::vector<float>{1.0f, 1.0f});
    auto third = std::make_shared<ops::resize_op_3>(
        resize->input_source_node(0)->output_port(resize->input_source(0).index()),
        resize->input_source_node(1)->output_port(0), scales->output_port(0),
        resize->input_source_node(2)->output_port(0), resize->attributes());
    // From here the readers take the new node's output. The old resize stays connected to its
    // inputs but no longer has a part in the result.
    resize->output_port(0).replace_uses(third->output_port(0));
  }
}

TEST(InputPreprocessing, ResizedInputsMatchOpenCv) {
  // Pairs the algorithm number passed to the step with the OpenCV mode it is compared to: 0 with
  // linear and 1 with cubic.
  for (const auto& [algorithm, interpolation] :
       {std::pair{0, cv::INTER_LINEAR}, std::pair{1, cv::INTER_CUBIC}}) {
    small_model s = make_model("[1,3,8,10]");
    auto builder = preprocess_builder_make(s.m);
    auto& in = preprocess_builder_input_by_index(*builder, 0);
    tensor_info_set_layout(in->tensor, layout("NHWC"));
    // The image grows from 5x7 to the model's 8x10, so output pixels fall between input pixels and
    // the two algorithms give different values.
    tensor_info_set_spatial_static_shape(in->tensor, 5, 7);
    steps_resize(in->steps, algorithm);
    preprocess_builder_build(*builder);
    ASSERT_EQ(s.m->input(0).partial_shape(), shape("[1,5,7,3]"));
    // Has to happen after the build, which creates the resize nodes, and before the evaluation,
    // which cannot run them.
    evaluate_resizes_through_the_third_version(*s.m);

    cv::Mat image(5, 7, CV_32FC3);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(0.0f, 255.0f);
    // The matrix exposes its memory as bytes. Viewed as float it has 35 pixels with three values
    // each, 105 in total.
    for (std::size_t i = 0; i < image.total() * 3; ++i) reinterpret_cast<float*>(image.data)[i] = d(gen);
    const core::tensor_handle out =
        evaluate(*s.m, {core::tensor_handle_wrap_memory(core::element_type_f32, {1, 5, 7, 3}, image.data)});
    cv::Mat expected;
    // cv::Size takes the width first, so 8 rows and 10 columns are written as (10, 8). The scale
    // factors are zero because the size is given.
    cv::resize(image, expected, cv::Size(10, 8), 0, 0, interpolation);
    ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3, 8, 10}));
    const auto* values = static_cast<const float*>(core::tensor_handle_data(out));
    const auto* reference = reinterpret_cast<const float*>(expected.data);
    float worst = 0;
    for (int c = 0; c < 3; ++c) {
      // There are 8 * 10 = 80 pixels per channel; the planar output is compared with OpenCV's
      // interleaved one, as in the colour test.
      for (int p = 0; p < 80; ++p)
        worst = std::max(worst, std::abs(values[c * 80 + p] - reference[p * 3 + c]));
    }
    EXPECT_LE(worst, 1.0f) << algorithm;
  }
}

// The added steps come from comparing the context with the model. Here both type (u8 against f32)
// and layout (NHWC against NCHW) differ, which gives two actions; in the next case neither differs
// and the list is empty.
TEST(InputPreprocessing, ImplicitStepsFollowTheContext) {
  preprocess_context context;
  context.target_element_type = core::element_type_f32;
  context.target_layout = layout("NCHW");
  context.current_layout = layout("NHWC");
  EXPECT_EQ(make_implicit_input_steps(context, core::element_type_u8)->actions.size(), 2u);
  context.current_layout = layout("NCHW");
  EXPECT_EQ(make_implicit_input_steps(context, core::element_type_f32)->actions.size(), 0u);
  // A model input without a layout states no order to convert to, so no layout step is added,
  // whatever the current layout is.
  context.target_layout = core::layout();
  context.current_layout = layout("NHWC");
  EXPECT_EQ(make_implicit_input_steps(context, core::element_type_f32)->actions.size(), 0u);
}

// Only a dimension with one possible length counts. The range 2 to 3 has two candidates, and a
// default dimension is not tied to a length at all.
TEST(InputPreprocessing, SingleValueDimensions) {
  EXPECT_TRUE(dimension_has_single_value(core::dimension_from_length(4)));
  EXPECT_FALSE(dimension_has_single_value(core::dimension_from_bounds(2, 3)));
  EXPECT_FALSE(dimension_has_single_value(core::dimension()));
}

}  // namespace
}  // namespace inferium::transformations
