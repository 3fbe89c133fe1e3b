#include "inferium/units/model/model_inference_unit.hpp"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/log_capture.hpp"
#include "tests/units/model_test_support.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::support_services_instance;
using unit_support::unit_runner;

std::shared_ptr<host_port> float_frame(const std::vector<float>& values,
                                       std::vector<std::int64_t> shape = {1, 4}) {
  auto frame = std::make_shared<host_port>(port_data_f32, shape);
  EXPECT_EQ(frame->write_bytes(values.data(), values.size() * 4), 0);
  frame->set_pixel_format(pixel_format_float32);
  return frame;
}

std::vector<float> floats_of(const host_port& frame) {
  std::vector<std::uint8_t> bytes = frame.bytes();
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Host evaluation of the model on the same input values: the reference of the device's results.
std::vector<float> host_evaluation(graph::model& model, std::vector<float> input,
                                   const core::static_shape& shape) {
  graph::tensor_list inputs = {core::tensor_handle_wrap_memory(core::element_type_f32, shape, input.data())};
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(model, outputs, inputs, context);
  const float* out = core::tensor_handle_data_as<float>(outputs.at(0), core::element_type_f32);
  return std::vector<float>(out, out + core::tensor_handle_byte_size(outputs.at(0)) / 4);
}

Json::Value settings_for(graph::model& model) {
  testing::model_texts texts = testing::written(model);
  Json::Value settings;
  settings["model_xml"] = texts.xml;
  settings["model_bin"] = testing::base64_encode(texts.weights);
  settings["device"] = "ACC";
  settings["timeout"] = 5000;
  settings["first_timeout_in_ms"] = 7000;
  settings["in_pixel_format"] = "FLOAT32";
  settings["out_pixel_format"] = "FLOAT32";
  return settings;
}

struct inference_unit {
  // The frames are declared first so that they outlive the runner: an inference still pending when
  // the unit goes reads them until the unit has waited for it.
  std::vector<std::shared_ptr<host_port>> inputs;
  std::vector<std::shared_ptr<host_port>> outputs;
  unit_runner runner;

  void create(const Json::Value& settings, int inputs_bound, int outputs_bound) {
    ASSERT_EQ(runner.create(model_inference_key), 0);
    ASSERT_EQ(runner.bind_settings(settings.toStyledString()), 0);
    for (int i = 0; i < inputs_bound; ++i) {
      inputs.push_back(float_frame({1.0f, 2.0f, 3.0f, 4.0f}));
      ASSERT_EQ(runner.bind_port("input_" + std::to_string(i), inputs.back()), 0);
    }
    for (int j = 0; j < outputs_bound; ++j) {
      outputs.push_back(std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{}));
      ASSERT_EQ(runner.bind_port("output_" + std::to_string(j), outputs.back()), 0);
    }
  }
  model_inference_unit& unit() { return *dynamic_cast<model_inference_unit*>(runner.instance()); }
};

TEST(model_inference_unit, runs_on_acc_and_matches_host_evaluation) {
  auto model = testing::add_constant_model();
  inference_unit u;
  u.create(settings_for(*model), 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  EXPECT_FALSE(u.unit().bypass());
  EXPECT_EQ(u.outputs[0]->shape(), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(u.outputs[0]->pixel_format(), pixel_format_float32);

  const std::vector<std::vector<float>> rounds = {{1.0f, 2.0f, 3.0f, 4.0f}, {-1.5f, 0.0f, 1e6f, 0.25f}};
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    ASSERT_EQ(u.inputs[0]->write_bytes(rounds[r].data(), 16), 0);
    ASSERT_EQ(u.runner.run(), 0) << support_services_instance().status_message(-98);
    EXPECT_EQ(floats_of(*u.outputs[0]), host_evaluation(*model, rounds[r], {1, 4})) << r;
    // The first run waits with the first-run limit, later runs with the other one.
    EXPECT_EQ(u.unit().last_wait_limit(), r == 0 ? 7000 : 5000);
  }
  EXPECT_EQ(u.inputs[0]->open_mappings(), 0);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 0);
}

TEST(model_inference_unit, the_request_tensors_lie_over_the_frames_memory) {
  auto model = testing::add_constant_model();
  inference_unit u;
  u.create(settings_for(*model), 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0);
  ASSERT_EQ(u.runner.run_without_tasks(), 0);
  // While the inference is pending both frames stay mapped, and the request's tensors are the
  // frames' own memory (the mappings of a host frame are its storage).
  EXPECT_EQ(u.inputs[0]->open_mappings(), 1);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 1);
  ASSERT_EQ(u.runner.run_tasks(), 0);
  const dispatcher::infer_request_handle& request = u.unit().request();
  for (auto [frame, tensor] :
       {std::pair{u.inputs[0], dispatcher::infer_request_get_input_tensor(request, 0)},
        std::pair{u.outputs[0], dispatcher::infer_request_get_output_tensor(request, 0)}}) {
    auto wrapper = std::make_shared<host_port_wrapper>(frame);
    auto mapping = frame->map(wrapper, 0);
    ASSERT_EQ(mapping.status, 0);
    EXPECT_EQ(core::tensor_handle_data(tensor, core::element_type_f32), mapping.value->data);
    ASSERT_EQ(frame->unmap(*mapping.value), 0);
  }
  EXPECT_EQ(floats_of(*u.outputs[0]), host_evaluation(*model, {1.0f, 2.0f, 3.0f, 4.0f}, {1, 4}));
}

TEST(model_inference_unit, four_of_five_inputs_and_outputs_are_used) {
  auto five = testing::add_constant_model(5);
  inference_unit u;
  u.create(settings_for(*five), 4, 4);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  EXPECT_EQ(u.unit().input_count(), 4u);
  EXPECT_EQ(u.unit().output_count(), 4u);
}

TEST(model_inference_unit, device_names_aliases_and_bypass) {
  auto model = testing::add_constant_model();
  {
    Json::Value settings = settings_for(*model);
    settings["device"] = "VPU";
    inference_unit u;
    u.create(settings, 1, 1);
    ASSERT_EQ(u.runner.initialise(), 0);
    EXPECT_EQ(u.unit().device_name(), "ACC");
    EXPECT_FALSE(u.unit().bypass());
  }
  {
    // A device the core does not offer: no model is prepared and a run touches no frame.
    Json::Value settings = settings_for(*model);
    settings["device"] = "NO_SUCH_DEVICE";
    settings["model_xml"] = "not a model";
    inference_unit u;
    u.create(settings, 0, 0);
    ASSERT_EQ(u.runner.initialise(), 0);
    EXPECT_TRUE(u.unit().bypass());
    EXPECT_EQ(u.runner.run(), 0);
  }
}

TEST(model_inference_unit, initialise_failures_give_their_statuses) {
  auto model = testing::add_constant_model();
  struct failure {
    const char* name;
    const char* slot;
    Json::Value value;
    int outputs_bound;
    std::int32_t expected;
  };
  const failure failures[] = {
      {"input format without element type", "in_pixel_format", "BGR", 1, -8},
      {"output format without element type", "out_pixel_format", "NOT_A_FORMAT", 1, -8},
      {"no output frame", "device", "ACC", 0, -9},
      {"missing blob file", "model_xml", "", 1, -8},
      {"mode outside the six", "mode_setting", 5.0, 1, -3},
  };
  for (const failure& f : failures) {
    Json::Value settings = settings_for(*model);
    settings[f.slot] = f.value;
    if (std::string(f.name) == "missing blob file") settings["model_blob"] = "/nonexistent/model.blob";
    inference_unit u;
    u.create(settings, 1, f.outputs_bound);
    EXPECT_EQ(u.runner.initialise(), f.expected) << f.name;
  }
}

TEST(model_inference_unit, run_failures_give_minus_9_and_leave_nothing_mapped) {
  auto model = testing::add_constant_model();
  struct failure {
    const char* name;
    std::int32_t input_format;
    std::vector<std::int64_t> input_shape;
    bool bind_input;
  };
  const failure failures[] = {
      {"input of another pixel format", pixel_format_rgb, {1, 4}, true},
      {"input frame smaller than its tensor", pixel_format_float32, {1, 3}, true},
      {"no input frame", pixel_format_float32, {1, 4}, false},
  };
  for (const failure& f : failures) {
    inference_unit u;
    u.create(settings_for(*model), 0, 1);
    auto input = std::make_shared<host_port>(port_data_f32, f.input_shape);
    input->set_pixel_format(f.input_format);
    if (f.bind_input) {
      ASSERT_EQ(u.runner.bind_port("input_0", input), 0);
    }
    ASSERT_EQ(u.runner.initialise(), 0) << f.name;
    EXPECT_EQ(u.runner.run(), -9) << f.name;
    EXPECT_EQ(input->open_mappings(), 0) << f.name;
    EXPECT_EQ(u.outputs[0]->open_mappings(), 0) << f.name;
  }
}

TEST(model_inference_unit, imports_a_compiled_blob_from_a_resource) {
  auto model = testing::add_constant_model();
  testing::model_texts texts = testing::written(*model);
  auto core = dispatcher::core_create("");
  auto read = dispatcher::core_read_model_from_memory(
      core, texts.xml,
      core::tensor_handle_wrap_memory(core::element_type_u8, core::static_shape{texts.weights.size()},
                                      texts.weights.data()));
  auto compiled = dispatcher::core_compile_model(core, read, "ACC", {});
  std::ostringstream blob;
  compiled->export_model(blob);
  const std::string bytes = blob.str();
  support_services_instance().add_data_block("inference.blob", bytes.data(), bytes.size());
  Json::Value settings = settings_for(*model);
  settings["model_xml"] = "";
  settings["model_blob"] = "inference.blob";
  inference_unit u;
  u.create(settings, 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  ASSERT_EQ(u.runner.run(), 0);
  EXPECT_EQ(floats_of(*u.outputs[0]), host_evaluation(*model, {1.0f, 2.0f, 3.0f, 4.0f}, {1, 4}));
  support_services_instance().remove_data_block("inference.blob");
}

TEST(model_inference_unit, resize_targets_of_two_values_give_the_tensor_the_frames_size) {
  // A colour model over [1, 3, 2, 2] floats; the frames are 8-bit RGB.
  graph::parameter_list parameters;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,2,2]"));
  auto two = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<float>{2.0f});
  auto y = ops::make_multiply_op(x->output_port(0), two->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(y->output_port(0))}, {x},
                                                          "double_it");
  for (std::size_t values : {1u, 2u, 3u}) {
    Json::Value settings = settings_for(*model);
    settings["in_pixel_format"] = "RGB";
    // Doubles settings are numbers separated by blanks.
    std::string target;
    for (std::size_t k = 0; k < values; ++k) target += "2 ";
    settings["resize_target_wh"] = target;
    inference_unit u;
    u.create(settings, 0, 1);
    // A 4 x 4 frame of RGB bytes.
    auto frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4, 3});
    frame->set_pixel_format(pixel_format_rgb);
    std::vector<std::uint8_t> bytes(48, 10);
    ASSERT_EQ(frame->write_bytes(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(u.runner.bind_port("input_0", frame), 0);
    const std::int32_t status = u.runner.initialise();
    if (values != 2) {
      // Without a resize the tensor keeps the model's size in the frames' layout: [1, 2, 2, 3].
      ASSERT_EQ(status, 0) << values;
      EXPECT_EQ(core::tensor_handle_shape(dispatcher::infer_request_get_input_tensor(u.unit().request(), 0)),
                (core::static_shape{1, 2, 2, 3}));
      continue;
    }
    ASSERT_EQ(status, 0) << support_services_instance().status_message(-98);
    EXPECT_EQ(core::tensor_handle_shape(dispatcher::infer_request_get_input_tensor(u.unit().request(), 0)),
              (core::static_shape{1, 4, 4, 3}));
    ASSERT_EQ(u.runner.run(), 0) << support_services_instance().status_message(-98);
    // A uniform frame resizes to the same value everywhere: 10 x 2 in every output element.
    EXPECT_EQ(floats_of(*u.outputs[0]), std::vector<float>(12, 20.0f));
  }
}

TEST(model_inference_unit, nv12_frames_are_converted_to_rgb_by_the_prepared_model) {
  // A colour model over [1, 3, 4, 4] floats that doubles its input; the frames are NV12 bytes.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,4,4]"));
  auto two = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<float>{2.0f});
  auto y = ops::make_multiply_op(x->output_port(0), two->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(y->output_port(0))}, {x},
                                                          "double_it");
  Json::Value settings = settings_for(*model);
  settings["in_pixel_format"] = "NV12";
  inference_unit u;
  u.create(settings, 0, 1);
  // Luma 4 x 4 of value 120, chroma pairs of the neutral value 128: a grey with R = G = B.
  std::vector<std::uint8_t> nv12(24, 128);
  std::fill(nv12.begin(), nv12.begin() + 16, std::uint8_t{120});
  // An NV12 frame of 4 x 4 pixels: the port holds the chroma rows below its 4 luma rows.
  auto frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4, 1});
  frame->set_pixel_format(pixel_format_nv12);
  ASSERT_EQ(frame->write_bytes(nv12.data(), nv12.size()), 0);
  ASSERT_EQ(u.runner.bind_port("input_0", frame), 0);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  ASSERT_EQ(u.runner.run(), 0) << support_services_instance().status_message(-98);
  // The video-range conversion of a neutral chroma gives the same level in every channel:
  // 1.164 x (120 - 16) = 121.1, doubled by the model; a tolerance of 2 covers the rounding.
  const std::vector<float> out = floats_of(*u.outputs[0]);
  ASSERT_EQ(out.size(), 48u);
  for (float value : out) EXPECT_NEAR(value, 2.0f * 1.164f * 104.0f, 2.0f);
}

TEST(model_inference_unit, a_request_that_passes_its_time_limit_is_cancelled_and_the_run_fails) {
  auto model = testing::slow_product_model();
  Json::Value settings = settings_for(*model);
  settings["first_timeout_in_ms"] = 0;
  inference_unit u;
  u.create(settings, 0, 1);
  auto input = float_frame(std::vector<float>(256 * 256, 1.0f), {256, 256});
  ASSERT_EQ(u.runner.bind_port("input_0", input), 0);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  testing::captured_unit_log log(3);
  EXPECT_EQ(u.runner.run(), -8);
  EXPECT_TRUE(u.unit().last_cancelled());
  bool warned = false;
  for (const auto& line : log.lines)
    warned = warned || (line.level == 3 && line.text.find("cancelled") != std::string::npos);
  EXPECT_TRUE(warned);
  // The cancelled inference has stopped and given the frames back.
  EXPECT_EQ(input->open_mappings(), 0);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 0);
}

}  // namespace
}  // namespace inferium::units
