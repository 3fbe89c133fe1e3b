// The output side of the preprocessing build, and the builder: lookups, setters and their checks,
// and the rollback of a failed build.

#include <gtest/gtest.h>

#include <limits>

#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/preprocess/output_postprocessing.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "tests/support/test_nodes.hpp"
#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using graph::color_format;
using preprocess_testing::expect_check_failure;

core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }
core::layout layout(const char* text) { return core::layout_parse(text); }

// x -> producer (x + 1, named "producer", tensor names {"out"}) -> result "r".
struct output_model {
  std::shared_ptr<graph::graph_input_node> x;
  std::shared_ptr<graph::node_base> producer;
  std::shared_ptr<graph::result_node> r;
  std::shared_ptr<graph::model> m;
};

output_model make_model(core::element_type type = core::element_type_f32, const char* s = "[1,3,2,2]") {
  output_model o;
  o.x = graph::make_graph_input_node(type, shape(s));
  o.x->set_given_name("x");
  o.x->output_port(0).set_names({"x"});
  auto one = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<float>{1.0f});
  // A dynamic input is added to itself, so that the producer's type stays dynamic.
  o.producer = type == core::element_type_dynamic
                   ? ops::make_element_wise_add_op(o.x->output_port(0), o.x->output_port(0))
                   : ops::make_element_wise_add_op(
                         o.x->output_port(0),
                         ops::make_element_type_conversion_op(one->output_port(0), type)->output_port(0));
  o.producer->set_given_name("producer");
  o.producer->output_port(0).set_names({"out"});
  o.r = graph::make_result_node(o.producer->output_port(0));
  o.r->set_given_name("r");
  o.m = graph::model::construct_results_parameters({o.r}, {o.x}, "m");
  return o;
}

output_info info_for(const output_model& o) {
  output_info info;
  info.output = o.r->output_port(0);
  return info;
}

TEST(OutputPostprocessing, NothingDescribedChangesNothing) {
  output_model o = make_model();
  output_info info = info_for(o);
  graph::result_list results = o.m->results();
  build_output_postprocessing(info, results);
  EXPECT_EQ(results[0], o.r);
  EXPECT_EQ(o.producer->output_port(0).names(), (graph::tensor_name_set{"out"}));
  EXPECT_EQ(o.producer->given_name(), "producer");

  // The type the model already gives: no conversion either.
  tensor_info_set_element_type(info.tensor, core::element_type_f32);
  build_output_postprocessing(info, results);
  EXPECT_EQ(results[0], o.r);
}

TEST(OutputPostprocessing, ADynamicProducerTypeGetsNoConversion) {
  output_model o = make_model(core::element_type_dynamic);
  ASSERT_EQ(o.producer->output_element_type(0), core::element_type_dynamic);
  output_info info = info_for(o);
  tensor_info_set_element_type(info.tensor, core::element_type_u8);
  graph::result_list results = o.m->results();
  build_output_postprocessing(info, results);
  EXPECT_EQ(results[0], o.r);
}

TEST(OutputPostprocessing, AConversionTakesTheProducersNamesAndItsPlace) {
  output_model o = make_model();
  o.r->attributes()["note"] = core::any_value(std::string("r"));
  output_info info = info_for(o);
  tensor_info_set_element_type(info.tensor, core::element_type_f16);
  tensor_info_set_layout(info.tensor, layout("NHWC"));
  model_info_set_layout(info.model_side, layout("NCHW"));
  graph::result_list results = o.m->results();
  build_output_postprocessing(info, results);
  const auto r2 = results[0];
  ASSERT_NE(r2, o.r);
  EXPECT_EQ(r2->given_name(), "r");
  EXPECT_EQ(r2->attributes().count("note"), 1u);
  EXPECT_EQ(r2->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(r2->output_partial_shape(0), shape("[1,2,2,3]"));
  EXPECT_EQ(graph::output_port_layout(r2->output_port(0)), layout("NHWC"));
  EXPECT_EQ(r2->output_port(0).names(), (graph::tensor_name_set{"out"}));
  EXPECT_TRUE(o.producer->output_port(0).names().empty());
  // The last inserted node carries the producer's name; the producer's own name is cleared.
  const auto last = r2->input_source_node(0);
  EXPECT_NE(std::dynamic_pointer_cast<ops::transpose_op>(last), nullptr);
  EXPECT_EQ(last->given_name(), "producer");
  EXPECT_NE(o.producer->given_name(), "producer");
  // The old result still reads the producer.
  EXPECT_EQ(o.r->input_source_node(0), o.producer);
}

TEST(OutputPostprocessing, AProducerOfSeveralOutputsNamesTheNewNodeAfterTheOutput) {
  auto x = graph::make_graph_input_node(core::element_type_f32, shape("[4,2]"));
  auto axis = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                     std::vector<std::int64_t>{0});
  auto split = ops::make_equal_split_op(x->output_port(0), axis->output_port(0), 2);
  split->set_given_name("split");
  auto r0 = graph::make_result_node(split->output_port(0));
  auto r1 = graph::make_result_node(split->output_port(1));
  auto m = graph::model::construct_results_parameters({r0, r1}, {x}, "split");
  output_info info;
  info.output = r1->output_port(0);
  tensor_info_set_element_type(info.tensor, core::element_type_i32);
  graph::result_list results = m->results();
  build_output_postprocessing(info, results);
  EXPECT_EQ(results[0], r0);
  ASSERT_NE(results[1], r1);
  EXPECT_EQ(results[1]->input_source_node(0)->given_name(), "split.1");
  EXPECT_EQ(split->given_name(), "split");
}

TEST(OutputPostprocessing, StepsThatInsertNothingLeaveTheProducerItsName) {
  output_model o = make_model();
  output_info info = info_for(o);
  add_output_convert_element_type_step(*info.steps, core::element_type_f32);
  graph::result_list results = o.m->results();
  build_output_postprocessing(info, results);
  EXPECT_EQ(o.producer->given_name(), "producer");
  EXPECT_EQ(results[0]->input_source_node(0), o.producer);
  EXPECT_EQ(results[0]->output_port(0).names(), (graph::tensor_name_set{"out"}));
}

TEST(OutputPostprocessing, AModelSideLayoutAloneIsRecorded) {
  output_model o = make_model();
  output_info info = info_for(o);
  model_info_set_layout(info.model_side, layout("NCHW"));
  graph::result_list results = o.m->results();
  build_output_postprocessing(info, results);
  EXPECT_EQ(results[0], o.r);
  EXPECT_EQ(graph::output_port_layout(o.r->output_port(0)), layout("NCHW"));
}

TEST(OutputPostprocessing, AFailingStepLeavesTheProducerItsNames) {
  output_model o = make_model();
  output_info info = info_for(o);
  model_info_set_layout(info.model_side, layout("NCHW"));
  add_output_convert_layout_step(*info.steps, layout("NC"));
  graph::result_list results = o.m->results();
  EXPECT_THROW(build_output_postprocessing(info, results), core::check_failure_error);
  EXPECT_EQ(o.producer->output_port(0).names(), (graph::tensor_name_set{"out"}));
  EXPECT_EQ(results[0], o.r);
}

TEST(PreprocessBuilder, MakingAndLookingUp) {
  EXPECT_THROW(preprocess_builder_make(nullptr), core::check_failure_error);
  auto a = graph::make_graph_input_node(core::element_type_f32, shape("[2]"));
  auto b = graph::make_graph_input_node(core::element_type_f32, shape("[2]"));
  a->output_port(0).set_names({"shared", "a"});
  b->output_port(0).set_names({"shared", "b"});
  auto sum = ops::make_element_wise_add_op(a->output_port(0), b->output_port(0));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {a, b},
                                                      "two");
  auto builder = preprocess_builder_make(m);
  ASSERT_EQ(builder->inputs.size(), 2u);
  ASSERT_EQ(builder->outputs.size(), 1u);
  EXPECT_EQ(preprocess_builder_input_by_name(*builder, "shared")->parameter, a);
  EXPECT_EQ(preprocess_builder_input_by_name(*builder, "b")->parameter, b);
  EXPECT_EQ(preprocess_builder_input_by_index(*builder, 1)->parameter, b);
  EXPECT_EQ(preprocess_builder_output_by_index(*builder, 0)->output, m->output(0));
  expect_check_failure([&] { preprocess_builder_input_by_index(*builder, 2); },
                       "index 2 is not below the count 2");
  expect_check_failure([&] { preprocess_builder_output_by_index(*builder, 1); },
                       "index 1 is not below the count 1");
  expect_check_failure([&] { preprocess_builder_input_by_name(*builder, "c"); }, "tensor name c");
  // Records start in their initial state.
  const input_tensor_info& t = *builder->inputs[0]->tensor;
  EXPECT_EQ(t.element_type, core::element_type_dynamic);
  EXPECT_FALSE(t.element_type_set || t.layout_set || t.spatial_set || t.shape_set || t.memory_text_set);
  EXPECT_EQ(t.spatial_first, -1);
  EXPECT_EQ(t.color_format, 0u);
  preprocess_builder_destroy(builder);
  EXPECT_EQ(builder, nullptr);
}

TEST(PreprocessBuilder, ColourFormatsTakeOnePlaneNamePerPlaneOrNone) {
  input_info info;
  const std::uint32_t rgb = graph::color_format_code(color_format::rgb);
  const std::uint32_t nv12 = graph::color_format_code(color_format::nv12_two_planes);
  const std::uint32_t i420 = graph::color_format_code(color_format::i420_three_planes);
  expect_check_failure([&] { tensor_info_set_color_format(info.tensor, rgb, {"a"}); }, "RGB has one plane");
  EXPECT_NO_THROW(tensor_info_set_color_format(info.tensor, rgb));
  EXPECT_NO_THROW(tensor_info_set_color_format(info.tensor, nv12, {"y", "uv"}));
  EXPECT_EQ(info.tensor->sub_names, (std::vector<std::string>{"y", "uv"}));
  expect_check_failure([&] { tensor_info_set_color_format(info.tensor, nv12, {"y"}); }, "The 1 plane names");
  expect_check_failure(
      [&] {
        tensor_info_set_color_format(info.tensor, i420, {"y", "u"});
      },
      "which has 3 planes");
  EXPECT_NO_THROW(tensor_info_set_color_format(info.tensor, nv12));
  EXPECT_EQ(info.tensor->color_format, nv12);
}

TEST(PreprocessBuilder, ShapeAndSpatialSizeExcludeEachOther) {
  input_info first;
  tensor_info_set_spatial_static_shape(first.tensor, 480, 640);
  EXPECT_EQ(first.tensor->spatial_first, 480);
  EXPECT_EQ(first.tensor->spatial_second, 640);
  expect_check_failure([&] { tensor_info_set_shape(first.tensor, shape("[1,3,4,4]")); },
                       "spatial size is set");
  input_info second;
  tensor_info_set_shape(second.tensor, shape("[1,3,4,4]"));
  expect_check_failure([&] { tensor_info_set_spatial_static_shape(second.tensor, 1, 1); }, "shape is set");
  // Sizes are 32-bit: larger ones are refused rather than wrapped.
  input_info third;
  expect_check_failure([&] { tensor_info_set_spatial_static_shape(third.tensor, 4294967297LL, 4); },
                       "4294967297");
  expect_check_failure([&] { tensor_info_set_spatial_static_shape(third.tensor, 4, -2); }, "-2");
  EXPECT_FALSE(third.tensor->spatial_set);
}

TEST(PreprocessBuilder, StepRecordersForwardToTheStepList) {
  input_info info;
  steps_convert_color(info.steps, 6);
  steps_convert_element_type(info.steps, core::element_type_f32);
  steps_convert_layout(info.steps, layout("NCHW"));
  steps_channel_values_first(info.steps, 1.5f);
  steps_channel_values_second(info.steps, std::vector<float>{1, 2});
  steps_resize(info.steps, 0);
  steps_resize_to(info.steps, 1, 2147483647u, 5);
  EXPECT_EQ(info.steps->actions.size(), 7u);
  EXPECT_EQ(info.steps->actions.back().description, std::string(resize_description) + "2147483647, 5)");
  expect_check_failure([&] { steps_resize_to(info.steps, 1, 2147483648u, 5); }, "at most 2147483647");
  expect_check_failure([&] { steps_resize_to(info.steps, 1, 5, std::numeric_limits<std::uint64_t>::max()); },
                       "at most 2147483647");
  EXPECT_EQ(info.steps->actions.size(), 7u);
}

TEST(PreprocessBuilder, AFailedOutputApplicationRestoresTheModel) {
  output_model o = make_model();
  auto builder = preprocess_builder_make(o.m);
  tensor_info_set_element_type(preprocess_builder_input_by_index(*builder, 0)->tensor, core::element_type_u8);
  // The output side fails: a layout the rank-4 output cannot take.
  auto& out = preprocess_builder_output_by_index(*builder, 0);
  model_info_set_layout(out->model_side, layout("NCHW"));
  tensor_info_set_layout(out->tensor, layout("NC"));
  EXPECT_THROW(preprocess_builder_build(*builder), core::check_failure_error);
  ASSERT_EQ(o.m->parameters().size(), 1u);
  EXPECT_EQ(o.m->parameters()[0], o.x);
  EXPECT_EQ(o.producer->input_source_node(0), o.x);
  ASSERT_EQ(o.m->results().size(), 1u);
  EXPECT_EQ(o.m->results()[0], o.r);
  EXPECT_EQ(o.r->output_port(0).names(), (graph::tensor_name_set{"out"}));
  EXPECT_EQ(o.m->input(0).element_type(), core::element_type_f32);
  EXPECT_EQ(o.producer->given_name(), "producer");
  EXPECT_TRUE(core::layout_is_default(graph::output_port_layout(o.r->output_port(0))));

  // The same model builds once the description is sound.
  tensor_info_set_layout(out->tensor, layout("NHWC"));
  preprocess_builder_build(*builder);
  EXPECT_EQ(o.m->input(0).element_type(), core::element_type_u8);
  EXPECT_EQ(o.m->output(0).partial_shape(), shape("[1,2,2,3]"));
  EXPECT_EQ(o.m->output(0).names(), (graph::tensor_name_set{"out"}));
}

TEST(PreprocessBuilder, ALaterFailingOutputUndoesTheEarlierOnesRenaming) {
  output_model o = make_model();
  auto second = ops::make_element_wise_add_op(o.x->output_port(0), o.x->output_port(0));
  second->output_port(0).set_names({"second"});
  auto r1 = graph::make_result_node(second->output_port(0));
  o.m->add_results({r1});
  auto builder = preprocess_builder_make(o.m);
  model_info_set_layout(preprocess_builder_output_by_index(*builder, 0)->model_side, layout("NCHW"));
  tensor_info_set_element_type(preprocess_builder_output_by_index(*builder, 0)->tensor,
                               core::element_type_i32);
  auto& failing = preprocess_builder_output_by_index(*builder, 1);
  model_info_set_layout(failing->model_side, layout("NCHW"));
  tensor_info_set_layout(failing->tensor, layout("NC"));
  EXPECT_THROW(preprocess_builder_build(*builder), core::check_failure_error);
  EXPECT_EQ(o.producer->given_name(), "producer");
  EXPECT_EQ(o.m->results(), (graph::result_list{o.r, r1}));
  EXPECT_EQ(o.r->output_port(0).names(), (graph::tensor_name_set{"out"}));
  EXPECT_EQ(r1->output_port(0).names(), (graph::tensor_name_set{"second"}));
  EXPECT_TRUE(core::layout_is_default(graph::output_port_layout(o.r->output_port(0))));
  EXPECT_EQ(o.m->output(0).element_type(), core::element_type_f32);
}

TEST(PreprocessBuilder, TheModelIsValidatedOnlyWhenAnInputAsksForIt) {
  for (bool resize : {false, true}) {
    auto x = graph::make_graph_input_node(core::element_type_f32, shape("[1,3,4,4]"));
    x->set_layout(layout("NCHW"));
    auto pass = std::make_shared<testing::pass_op>(graph::output_port_list{x->output_port(0)});
    auto m =
        graph::model::construct_results_parameters({graph::make_result_node(pass->output_port(0))}, {x}, "v");
    auto builder = preprocess_builder_make(m);
    if (resize) steps_resize(preprocess_builder_input_by_index(*builder, 0)->steps, 0);
    const int before = pass->validations;
    preprocess_builder_build(*builder);
    if (resize) {
      EXPECT_GT(pass->validations, before);
    } else {
      EXPECT_EQ(pass->validations, before);
    }
  }
}

TEST(PreprocessBuilder, ABuiltModelComputesTheDescribedOutput) {
  output_model o = make_model();
  auto builder = preprocess_builder_make(o.m);
  auto& in = preprocess_builder_input_by_index(*builder, 0);
  tensor_info_set_element_type(in->tensor, core::element_type_u8);
  tensor_info_set_layout(in->tensor, layout("NHWC"));
  model_info_set_layout(in->model_side, layout("NCHW"));
  steps_convert_element_type(in->steps, core::element_type_f32);
  steps_channel_values_second(in->steps, 4.0f);
  auto& out = preprocess_builder_output_by_index(*builder, 0);
  tensor_info_set_element_type(out->tensor, core::element_type_i32);
  tensor_info_set_layout(out->tensor, layout("NHWC"));
  model_info_set_layout(out->model_side, layout("NCHW"));
  std::shared_ptr<graph::model> built = preprocess_builder_build(*builder);
  EXPECT_EQ(built, o.m);
  std::vector<std::uint8_t> pixels(12);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 21);
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(*built, outputs,
                        {core::tensor_handle_wrap_memory(core::element_type_u8, {1, 2, 2, 3}, pixels.data())},
                        context);
  ASSERT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{1, 2, 2, 3}));
  ASSERT_EQ(core::tensor_handle_element_type(outputs[0]), core::element_type_i32);
  const auto* values = static_cast<const std::int32_t*>(core::tensor_handle_data(outputs[0]));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // x / 4 + 1, converted to a 32-bit integer (truncation toward zero), same layout as fed.
    EXPECT_EQ(values[i], static_cast<std::int32_t>(static_cast<float>(pixels[i]) / 4.0f + 1.0f)) << i;
  }
}

}  // namespace
}  // namespace inferium::transformations
