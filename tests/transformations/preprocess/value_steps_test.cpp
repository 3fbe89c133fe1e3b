// Element-type, mean and scale steps: which nodes they add and which inputs they refuse.

#include "inferium/transformations/preprocess/value_steps.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/preprocessing_node_marker.hpp"
#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using preprocess_testing::expect_check_failure;
using preprocess_testing::input_port_of;
using preprocess_testing::node_as;

// A null model handed to the actions. These cases look only at ports and the context, so no model
// is built around the inputs.
std::shared_ptr<graph::model> no_model;

// Input 1 of a mean or scale node is its constant, and input 0 is the data. The constant's shape
// has to be static for this call.
core::static_shape constant_shape(const graph::output_port& port) {
  return port.node()->input_source(1).static_shape();
}

TEST(ConvertElementTypeStep, ConvertsOnlyPortsOfAnotherType) {
  preprocess_context context;
  // The port that already has the target type sits between two that do not, so the checks also
  // show that results keep the order of the inputs.
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[2]"),
                                   input_port_of(core::element_type_f32, "[2]"),
                                   input_port_of(core::element_type_i32, "[2]")};
  const preprocess_action_result result =
      convert_element_type_action{core::element_type_f32}(ports, no_model, context);
  ASSERT_EQ(result.nodes.size(), 3u);
  EXPECT_FALSE(result.needs_revalidation);
  EXPECT_TRUE(ops::is_element_type_conversion_op(result.nodes[0].node_shared()));
  // The very same port comes back, with no conversion node that does nothing in between.
  EXPECT_EQ(result.nodes[1], ports[1]);
  EXPECT_TRUE(ops::is_element_type_conversion_op(result.nodes[2].node_shared()));
  EXPECT_EQ(result.nodes[0].node()->input_source_node(0), ports[0].node_shared());
  EXPECT_EQ(result.nodes[2].node()->input_source_node(0), ports[2].node_shared());
  for (const auto& port : result.nodes) EXPECT_EQ(port.element_type(), core::element_type_f32);
}

// An action built without a type reads the target from the context when it runs, so changing the
// context between two calls changes the result. With u8 the port already fits and passes through;
// with f16 it gets converted.
TEST(ConvertElementTypeStep, StoredZeroTakesTheContextTarget) {
  preprocess_context context;
  context.target_element_type = core::element_type_u8;
  graph::output_port_list ports = {input_port_of(core::element_type_u8, "[2]")};
  EXPECT_EQ(convert_element_type_action{}(ports, no_model, context).nodes[0], ports[0]);
  context.target_element_type = core::element_type_f16;
  EXPECT_EQ(convert_element_type_action{}(ports, no_model, context).nodes[0].element_type(),
            core::element_type_f16);
}

TEST(ConvertElementTypeStep, RefusesNoInputAndDynamicTypes) {
  preprocess_context context;
  // An empty port list is an error, not an empty result.
  graph::output_port_list none;
  expect_check_failure([&] { convert_element_type_action{core::element_type_f32}(none, no_model, context); },
                       "no input");
  // The first port would pass unchanged, so the failure comes from the second: one port of dynamic
  // type is enough to refuse the whole list.
  graph::output_port_list dynamic = {input_port_of(core::element_type_f32, "[2]"),
                                     input_port_of(core::element_type_dynamic, "[2]")};
  expect_check_failure(
      [&] { convert_element_type_action{core::element_type_f32}(dynamic, no_model, context); },
      "static element type");
}

TEST(OutputConvertElementTypeStep, ConvertsOrPassesAndChecksTheTarget) {
  postprocess_context context;
  const graph::output_port f32 = input_port_of(core::element_type_f32, "[2]");
  const postprocess_action_result same =
      output_convert_element_type_action{core::element_type_f32}(f32, context);
  // Both signs of a pass-through have to agree: the port is the one given, and the flag reports
  // that no node was added.
  EXPECT_EQ(same.port, f32);
  EXPECT_FALSE(same.node_inserted);
  const postprocess_action_result converted =
      output_convert_element_type_action{core::element_type_u8}(f32, context);
  EXPECT_TRUE(converted.node_inserted);
  EXPECT_EQ(converted.port.element_type(), core::element_type_u8);
  // Undefined target, port already undefined: nothing to do and no error.
  const graph::output_port undefined = input_port_of(core::element_type_undefined, "[2]");
  EXPECT_EQ(output_convert_element_type_action{}(undefined, context).port, undefined);
  // Unlike the undefined port above, this one differs from the target, so a conversion would be
  // needed, and an undefined type cannot be converted to. The dynamic target below fails for the
  // same reason.
  expect_check_failure([&] { output_convert_element_type_action{}(f32, context); }, "static target");
  expect_check_failure([&] { output_convert_element_type_action{core::element_type_dynamic}(f32, context); },
                       "static target");
}

TEST(MeanAndScaleSteps, OneValueMakesAOneElementConstantOnAnyRank) {
  preprocess_context context;
  // The context keeps its default layout here. A single value applies to every element, so neither
  // a channel axis nor a known rank is needed, and even "..." is accepted.
  for (const char* text : {"[1,3,4,4]", "[5]", "...", "[?,?]"}) {
    graph::output_port_list ports = {input_port_of(core::element_type_f32, text)};
    const preprocess_action_result mean = mean_action{{0.5f}}(ports, no_model, context);
    ASSERT_EQ(mean.nodes.size(), 1u);
    EXPECT_NE(node_as<ops::subtraction_op>(mean.nodes[0]), nullptr);
    // One element broadcasts against any shape, so the constant looks the same for all four
    // inputs.
    EXPECT_EQ(constant_shape(mean.nodes[0]), core::static_shape{1});
    EXPECT_TRUE(ops::is_preprocessing_node(*mean.nodes[0].node()));
    EXPECT_FALSE(mean.needs_revalidation);
  }
}

TEST(MeanAndScaleSteps, PerChannelValuesFollowTheChannelAxis) {
  preprocess_context context;
  context.current_layout = core::layout_parse("NCHW");
  graph::output_port_list ports = {input_port_of(core::element_type_f32, "[1,3,224,224]")};
  const preprocess_action_result scale = scale_action{{1.0f, 2.0f, 4.0f}}(ports, no_model, context);
  const auto division = node_as<ops::division_op>(scale.nodes[0]);
  ASSERT_NE(division, nullptr);
  EXPECT_TRUE(division->floor_division());
  // The constant is given the full rank of the data, so right alignment pairs the axes one to one.
  // A bare {3} would line up with the last axis, of length 224, instead of the channels.
  EXPECT_EQ(division->get_broadcast_spec().kind, core::broadcast_kind::right_aligned);
  // Three values go on axis 1, the C of NCHW, and the other axes get length 1.
  EXPECT_EQ(constant_shape(scale.nodes[0]), (core::static_shape{1, 3, 1, 1}));
  EXPECT_TRUE(ops::is_preprocessing_node(*division));

  context.current_layout = core::layout_parse("NHWC");
  // The channel length is unknown here, so there is nothing to compare the four values with. The
  // constant takes its length from the number of values and sits on axis 3, the C of NHWC.
  graph::output_port_list last = {input_port_of(core::element_type_f16, "[1,8,8,?]")};
  EXPECT_EQ(constant_shape(mean_action{{1, 2, 3, 4}}(last, no_model, context).nodes[0]),
            (core::static_shape{1, 1, 1, 4}));

  // Three values against a channel axis of length 4 cannot be matched up, and the message has to
  // give the axis length.
  context.current_layout = core::layout_parse("NCHW");
  graph::output_port_list four = {input_port_of(core::element_type_f32, "[1,4,224,224]")};
  expect_check_failure(
      [&] {
        scale_action{{1, 2, 3}}(four, no_model, context);
      },
      "channel axis has length 4");
  // The ports are the earlier ones with 3 channels, so the number of values would fit; the failure
  // comes only from a layout that does not say where the channels are.
  context.current_layout = core::layout();
  expect_check_failure([&] { scale_action{{1, 2, 3}}(ports, no_model, context); }, "names no channel axis");
}

TEST(MeanAndScaleSteps, RefuseIntegerDataAndPortCountsOtherThanOne) {
  preprocess_context context;
  // One value and one port are otherwise acceptable, so the element type alone is the reason for
  // refusal.
  graph::output_port_list integer = {input_port_of(core::element_type_u8, "[2]")};
  expect_check_failure([&] { mean_action{{1}}(integer, no_model, context); },
                       "floating-point input, not " + core::element_type_name(core::element_type_u8));
  expect_check_failure([&] { scale_action{{1}}(integer, no_model, context); }, "scale step");
  // Both ports would be accepted on their own; it is their number that is refused.
  graph::output_port_list two = {input_port_of(core::element_type_f32, "[2]"),
                                 input_port_of(core::element_type_f32, "[2]")};
  expect_check_failure([&] { mean_action{{1}}(two, no_model, context); }, "exactly one input");
  graph::output_port_list none;
  // Having no port is reported in its own words, apart from the "exactly one input" error, and the
  // message names the step that failed.
  expect_check_failure([&] { mean_action{{1}}(none, no_model, context); }, "mean step received no input");
  expect_check_failure([&] { scale_action{{1}}(none, no_model, context); }, "scale step received no input");
}

}  // namespace
}  // namespace inferium::transformations
