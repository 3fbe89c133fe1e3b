// Layout conversion steps (transposition, inserted leading axes) and the resize step's node.

#include <gtest/gtest.h>

#include <limits>

#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/preprocess/layout_steps.hpp"
#include "inferium/transformations/preprocess/resize_step.hpp"
#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using preprocess_testing::constant_input_values;
using preprocess_testing::expect_check_failure;
using preprocess_testing::input_port_of;
using preprocess_testing::node_as;

std::shared_ptr<graph::model> no_model;
core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }
core::layout layout(const char* text) { return core::layout_parse(text); }

TEST(ConvertLayoutStep, ChannelLastToChannelFirstIsOneTransposition) {
  preprocess_context context;
  context.current_layout = layout("NHWC");
  context.target_layout = layout("NCHW");
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[1,224,224,3]")};
  const preprocess_action_result result = convert_layout_action{}(ports, no_model, context);
  ASSERT_EQ(result.nodes.size(), 1u);
  EXPECT_FALSE(result.needs_revalidation);
  ASSERT_NE(node_as<ops::transpose_op>(result.nodes[0]), nullptr);
  EXPECT_EQ(constant_input_values(result.nodes[0], 1), (std::vector<std::int64_t>{0, 3, 1, 2}));
  EXPECT_EQ(result.nodes[0].partial_shape(), shape("[1,3,224,224]"));
  EXPECT_EQ(context.current_layout, layout("NCHW"));
}

TEST(ConvertLayoutStep, EqualLayoutsAddNothing) {
  preprocess_context context;
  context.current_layout = layout("NCHW");
  context.target_layout = layout("NCHW");
  graph::output_port_list ports = {input_port_of(core::element_type_f32, "[1,3,4,4]")};
  EXPECT_EQ(convert_layout_action{}(ports, no_model, context).nodes[0], ports[0]);
  // A stored layout becomes the current one even when nothing moves.
  context.current_layout = layout("N...");
  context.target_layout = layout("N...");
  EXPECT_EQ(convert_layout_action{layout("NC??")}(ports, no_model, context).nodes[0], ports[0]);
  EXPECT_EQ(context.current_layout, layout("NC??"));
}

TEST(ConvertLayoutStep, MissingLeadingAxesAreInsertedFirst) {
  preprocess_context context;
  context.current_layout = layout("CHW");
  context.target_layout = layout("NCHW");
  graph::output_port_list ports = {input_port_of(core::element_type_f32, "[3,4,5]")};
  const preprocess_action_result result = convert_layout_action{}(ports, no_model, context);
  ASSERT_NE(node_as<ops::insert_unit_axes_op>(result.nodes[0]), nullptr);
  EXPECT_EQ(constant_input_values(result.nodes[0], 1), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(result.nodes[0].partial_shape(), shape("[1,3,4,5]"));

  context.current_layout = layout("WC");
  graph::output_port_list two = {input_port_of(core::element_type_f32, "[5,3]")};
  const preprocess_action_result moved = convert_layout_action{}(two, no_model, context);
  ASSERT_NE(node_as<ops::transpose_op>(moved.nodes[0]), nullptr);
  const graph::output_port inserted = moved.nodes[0].node()->input_source_node(0)->default_output_port();
  ASSERT_NE(node_as<ops::insert_unit_axes_op>(inserted), nullptr);
  EXPECT_EQ(constant_input_values(inserted, 1), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(moved.nodes[0].partial_shape(), shape("[1,3,1,5]"));

  // An open layout inserts nothing.
  context.current_layout = layout("N...C");
  context.target_layout = layout("N...C");
  graph::output_port_list open = {input_port_of(core::element_type_f32, "[3,4,5]")};
  EXPECT_EQ(convert_layout_action{}(open, no_model, context).nodes[0], open[0]);
  // Ranks that do not fit pass the layout routine's error on.
  context.current_layout = layout("N...C");
  context.target_layout = layout("NCHW");
  EXPECT_THROW(convert_layout_action{}(open, no_model, context), core::check_failure_error);
}

TEST(ConvertLayoutStep, TakesExactlyOnePort) {
  preprocess_context context;
  graph::output_port_list none;
  expect_check_failure([&] { convert_layout_action{}(none, no_model, context); }, "no input");
  graph::output_port_list two = {input_port_of(core::element_type_f32, "[2]"),
                                 input_port_of(core::element_type_f32, "[2]")};
  expect_check_failure([&] { convert_layout_action{}(two, no_model, context); }, "exactly one input");
}

TEST(OutputConvertLayoutStep, TransposesOnlyWhenTheLayoutsDiffer) {
  postprocess_context context;
  context.current_layout = layout("NCHW");
  const graph::output_port port = input_port_of(core::element_type_f32, "[1,3,4,5]");
  const postprocess_action_result same = output_convert_layout_action{layout("NCHW")}(port, context);
  EXPECT_FALSE(same.node_inserted);
  EXPECT_EQ(same.port, port);
  const postprocess_action_result moved = output_convert_layout_action{layout("NHWC")}(port, context);
  EXPECT_TRUE(moved.node_inserted);
  EXPECT_EQ(moved.port.partial_shape(), shape("[1,4,5,3]"));
  EXPECT_EQ(constant_input_values(moved.port, 1), (std::vector<std::int64_t>{0, 2, 3, 1}));
  EXPECT_EQ(context.current_layout, layout("NHWC"));
}

std::shared_ptr<ops::resize_op_2> run_resize(const resize_action& action, preprocess_context& context,
                                             const char* port_shape) {
  graph::output_port_list ports = {input_port_of(core::element_type_f32, port_shape)};
  const preprocess_action_result result = action(ports, no_model, context);
  EXPECT_TRUE(result.needs_revalidation);
  return node_as<ops::resize_op_2>(result.nodes.at(0));
}

preprocess_context nchw_context(const char* model_shape) {
  preprocess_context context;
  context.current_layout = layout("NCHW");
  context.target_layout = layout("NCHW");
  context.model_shape = shape(model_shape);
  return context;
}

TEST(ResizeStep, SizesComeFromTheModelWhenNotGiven) {
  preprocess_context context = nchw_context("[1,3,224,200]");
  const auto resize = run_resize(resize_action{0, -1, -1}, context, "[1,3,?,?]");
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(constant_input_values(resize->default_output_port(), 1), (std::vector<std::int64_t>{224, 200}));
  EXPECT_EQ(constant_input_values(resize->default_output_port(), 2), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(resize->output_partial_shape(0), shape("[1,3,224,200]"));
  const ops::resize_attributes& a = resize->attributes();
  EXPECT_EQ(a.mode, ops::resize_mode::linear_window);
  EXPECT_EQ(a.shape_calculation, ops::resize_shape_calculation::sizes);
  EXPECT_EQ(a.padding_begin, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(a.padding_end, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(a.coordinate_transform, ops::resize_coordinate_transform::half_pixel);
  EXPECT_FALSE(a.antialias);

  // Only the first size missing: the second stays as given.
  preprocess_context partly = nchw_context("[1,3,224,200]");
  const auto first = run_resize(resize_action{0, -1, 50}, partly, "[1,3,?,?]");
  EXPECT_EQ(constant_input_values(first->default_output_port(), 1), (std::vector<std::int64_t>{224, 50}));
}

TEST(ResizeStep, GivenSizesDoNotReadTheModel) {
  preprocess_context context = nchw_context("...");
  const auto resize = run_resize(resize_action{1, 480, 640}, context, "[1,3,?,?]");
  EXPECT_EQ(constant_input_values(resize->default_output_port(), 1), (std::vector<std::int64_t>{480, 640}));
  EXPECT_EQ(resize->attributes().mode, ops::resize_mode::cubic);
}

TEST(ResizeStep, AlgorithmCodesMapToModes) {
  const std::pair<std::int32_t, ops::resize_mode> rows[] = {
      {0, ops::resize_mode::linear_window},   {1, ops::resize_mode::cubic},
      {2, ops::resize_mode::nearest},         {3, ops::resize_mode::separable_triangle},
      {4, ops::resize_mode::separable_cubic}, {7, ops::resize_mode::linear_window},
      {-3, ops::resize_mode::linear_window}};
  for (const auto& [code, mode] : rows) EXPECT_EQ(resize_step_attributes(code).mode, mode) << code;
}

TEST(ResizeStep, RefusesWhatItCannotResize) {
  preprocess_context context = nchw_context("[1,3,224,224]");
  graph::output_port_list none;
  expect_check_failure([&] { resize_action{}(none, no_model, context); }, "no input");
  // The layout check comes before the rank check.
  context.current_layout = layout("NC");
  graph::output_port_list dynamic = {input_port_of(core::element_type_f32, "...")};
  expect_check_failure([&] { resize_action{}(dynamic, no_model, context); }, "names height and width");
  context.current_layout = layout("NCHW");
  expect_check_failure([&] { resize_action{}(dynamic, no_model, context); }, "static rank");

  preprocess_context dynamic_model = nchw_context("...");
  expect_check_failure(
      [&] {
        run_resize(resize_action{0, -1, 5}, dynamic_model, "[1,3,8,8]");
      },
      "dynamic rank");
  preprocess_context open_height = nchw_context("[1,3,?,224]");
  expect_check_failure([&] { run_resize(resize_action{0, -1, 5}, open_height, "[1,3,8,8]"); }, "height");
  preprocess_context open_width = nchw_context("[1,3,224,?]");
  expect_check_failure([&] { run_resize(resize_action{0, 5, -1}, open_width, "[1,3,8,8]"); }, "width");
}

TEST(ResizeStep, AModelLengthBeyondThirtyTwoBitsIsAnErrorNotAWrappedSize) {
  preprocess_context context = nchw_context("[1,3,4294967520,224]");
  expect_check_failure(
      [&] {
        run_resize(resize_action{0, -1, -1}, context, "[1,3,8,8]");
      },
      "4294967520 does not fit");
  preprocess_context largest = nchw_context("[1,3,2147483647,224]");
  EXPECT_NO_THROW(run_resize(resize_action{0, -1, -1}, largest, "[1,3,8,8]"));
}

}  // namespace
}  // namespace inferium::transformations
