#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <sstream>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/model/model_execution_unit.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/model_test_support.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::support_services_instance;
using unit_support::unit_runner;

const float constant_values[4] = {0.5f, 1.0f, 2.0f, 4.0f};

std::shared_ptr<host_port> f32_port(const std::vector<float>& values,
                                    std::vector<std::int64_t> shape = {1, 4}) {
  auto port = std::make_shared<host_port>(port_data_f32, shape);
  EXPECT_EQ(port->write_bytes(values.data(), values.size() * 4), 0);
  return port;
}

std::vector<float> floats_of(const host_port& port) {
  std::vector<std::uint8_t> bytes = port.bytes();
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::string settings_for(graph::model& model, Json::Value extra = Json::Value(Json::objectValue)) {
  testing::model_texts texts = testing::written(model);
  Json::Value settings = std::move(extra);
  settings["model"] = texts.xml;
  settings["weights"] = testing::base64_encode(texts.weights);
  settings["device"] = "ACC";
  if (!settings.isMember("timeout")) settings["timeout"] = 5000;
  if (!settings.isMember("first_timeout_in_ms")) settings["first_timeout_in_ms"] = 7000;
  return settings.toStyledString();
}

struct model_unit {
  // The ports are declared first so that they outlive the runner: an inference still pending when
  // the unit goes reads them until the instance has waited for it.
  std::vector<std::shared_ptr<host_port>> inputs;
  std::vector<std::shared_ptr<host_port>> outputs;
  unit_runner runner;

  void create(const std::string& settings, int inputs_bound, int outputs_bound) {
    ASSERT_EQ(runner.create("inferium.model.executor"), 0);
    ASSERT_EQ(runner.bind_settings(settings), 0);
    for (int i = 0; i < inputs_bound; ++i) {
      inputs.push_back(f32_port({1.0f, 2.0f, 3.0f, 4.0f}));
      ASSERT_EQ(runner.bind_port("input_" + std::to_string(i), inputs.back()), 0);
    }
    for (int i = 0; i < outputs_bound; ++i) {
      outputs.push_back(std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{}));
      ASSERT_EQ(runner.bind_port("output_" + std::to_string(i), outputs.back()), 0);
    }
  }
  model_execution_instance& instance() { return *dynamic_cast<model_execution_instance*>(runner.instance()); }
};

std::vector<float> plus_constant(const std::vector<float>& x) {
  std::vector<float> y(4);
  for (int k = 0; k < 4; ++k) y[k] = x[k] + constant_values[k];
  return y;
}

TEST(model_execution_unit, runs_the_model_on_acc_over_the_ports_memory) {
  auto model = testing::add_constant_model();
  model_unit u;
  u.create(settings_for(*model), 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  EXPECT_EQ(u.outputs[0]->shape(), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(u.outputs[0]->data_type(), port_data_f32);

  const std::vector<std::vector<float>> rounds = {{1.0f, 2.0f, 3.0f, 4.0f}, {-1.5f, 0.0f, 1e6f, 0.25f}};
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    ASSERT_EQ(u.inputs[0]->write_bytes(rounds[r].data(), 16), 0);
    ASSERT_EQ(u.runner.run(), 0) << support_services_instance().status_message(-98);
    EXPECT_EQ(floats_of(*u.outputs[0]), plus_constant(rounds[r])) << r;
    // The first run waits with the first limit, later runs with the later one.
    EXPECT_EQ(u.instance().last_wait_limit(), r == 0 ? 7000 : 5000);
  }
  EXPECT_EQ(u.instance().runs(), 2u);
  EXPECT_EQ(u.inputs[0]->open_mappings(), 0);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 0);
  EXPECT_EQ(u.instance().prepare(*u.runner.context()), 0);
}

TEST(model_execution_unit, the_ports_stay_mapped_until_the_inference_has_ended) {
  auto model = testing::add_constant_model();
  {
    model_unit u;
    u.create(settings_for(*model), 1, 1);
    ASSERT_EQ(u.runner.initialise(), 0);
    ASSERT_EQ(u.runner.run_without_tasks(), 0);
    EXPECT_EQ(u.inputs[0]->open_mappings(), 1);
    EXPECT_EQ(u.outputs[0]->open_mappings(), 1);
    EXPECT_EQ(u.runner.context()->pending_tasks(), 1u);
    // A second run first ends the pending inference. (The input is not written meanwhile: the
    // pending inference still reads the port's memory.)
    ASSERT_EQ(u.runner.run_without_tasks(), 0);
    EXPECT_EQ(u.inputs[0]->open_mappings(), 1);
    ASSERT_EQ(u.runner.run_tasks(), 0);
    EXPECT_EQ(floats_of(*u.outputs[0]), plus_constant({1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(u.inputs[0]->open_mappings(), 0);
    // A run whose task the context has not run yet when the unit goes.
    ASSERT_EQ(u.runner.run_without_tasks(), 0);
  }
  SUCCEED();
}

TEST(model_execution_unit, a_request_that_passes_its_time_limit_is_cancelled_and_the_run_fails) {
  auto model = testing::slow_product_model();
  Json::Value extra;
  extra["first_timeout_in_ms"] = 0;
  model_unit u;
  u.inputs.push_back(f32_port(std::vector<float>(256 * 256, 1.0f), {256, 256}));
  u.create(settings_for(*model, extra), 0, 1);
  ASSERT_EQ(u.runner.bind_port("input_0", u.inputs[0]), 0);
  ASSERT_EQ(u.runner.initialise(), 0) << support_services_instance().status_message(-98);
  // The output ports are left unwritten: the run reports the failure, not success.
  EXPECT_EQ(u.runner.run(), -8);
  EXPECT_EQ(support_services_instance().status_message(-8),
            "inference passed its wait limit and was cancelled");
  EXPECT_TRUE(u.instance().last_cancelled());
  EXPECT_EQ(u.inputs[0]->open_mappings(), 0);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 0);
}

TEST(model_execution_unit, four_inputs_and_outputs_initialise_and_a_fifth_input_is_refused) {
  auto four = testing::add_constant_model(4);
  model_unit ok;
  ok.create(settings_for(*four), 4, 4);
  ASSERT_EQ(ok.runner.initialise(), 0);
  ASSERT_EQ(ok.runner.run(), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(floats_of(*ok.outputs[i]), plus_constant({1.0f, 2.0f, 3.0f, 4.0f})) << i;

  auto five = testing::add_constant_model(5);
  model_unit refused;
  // No output port is bound: the inputs are counted before the outputs are looked at.
  refused.create(settings_for(*five), 4, 0);
  EXPECT_EQ(refused.runner.initialise(), -8);
  EXPECT_NE(support_services_instance().status_message(-8).find("(4): it has 5"), std::string::npos);
}

TEST(model_execution_unit, port_failures_give_their_statuses) {
  auto model = testing::add_constant_model();
  auto f16_model = testing::add_constant_model(1, core::element_type_f16);
  struct row {
    const char* name;
    graph::model* model;
    std::int32_t input_type;
    std::vector<std::int64_t> input_shape;
    bool bind_input;
    std::int32_t expected;
  };
  const std::vector<row> rows = {
      {"exactly as large", model.get(), 17, {1, 4}, true, 0},
      {"another shape of the same size", model.get(), 17, {4}, true, 0},
      {"one element smaller", model.get(), 17, {1, 3}, true, -19},
      {"empty", model.get(), 17, {0}, true, -19},
      {"8-bit port for a float input", model.get(), 3, {16}, true, -21},
      {"float port for a half-float input", f16_model.get(), 17, {1, 4}, true, -21},
      {"half-float port for a half-float input", f16_model.get(), 15, {1, 4}, true, 0},
      {"no input port", model.get(), 17, {1, 4}, false, -9},
  };
  for (const row& r : rows) {
    model_unit u;
    u.create(settings_for(*r.model), 0, 1);
    auto input = std::make_shared<host_port>(port_data_type{r.input_type}, r.input_shape);
    if (r.bind_input) {
      ASSERT_EQ(u.runner.bind_port("input_0", input), 0);
    }
    ASSERT_EQ(u.runner.initialise(), 0) << r.name;
    EXPECT_EQ(u.runner.run(), r.expected) << r.name;
    EXPECT_EQ(input->open_mappings(), 0) << r.name;
    EXPECT_EQ(u.outputs[0]->open_mappings(), 0) << r.name;
  }
}

TEST(model_execution_unit, an_output_port_smaller_than_the_model_output_is_refused_without_writing) {
  auto model = testing::add_constant_model();
  model_unit u;
  u.create(settings_for(*model), 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0);
  // The host reshapes the output after initialise.
  ASSERT_EQ(u.outputs[0]->set_shape({1, 2}), 0);
  const std::vector<float> marker = {9.0f, 9.0f};
  ASSERT_EQ(u.outputs[0]->write_bytes(marker.data(), 8), 0);
  EXPECT_EQ(u.runner.run(), -19);
  EXPECT_EQ(floats_of(*u.outputs[0]), marker);
  EXPECT_EQ(u.inputs[0]->open_mappings(), 0);
  EXPECT_EQ(u.outputs[0]->open_mappings(), 0);
}

TEST(model_execution_unit, initialise_failures_give_their_statuses) {
  auto model = testing::add_constant_model();
  {
    model_unit u;
    u.create(settings_for(*model), 1, 0);
    EXPECT_EQ(u.runner.initialise(), -9);
    EXPECT_NE(support_services_instance().status_message(-9).find("output_0"), std::string::npos);
  }
  {
    // No model text: the blob import fails, and so does the fallback compile.
    std::vector<std::string> warnings;
    auto& services = support_services_instance();
    auto saved = services.set_log_sink([&](std::int32_t level, const std::string&, const std::string& text) {
      if (level == 3) warnings.push_back(text);
    });
    Json::Value settings;
    settings["device"] = "ACC";
    settings["blob"] = "/nonexistent/model.blob";
    settings["fallback_model"] = "nonexistent.block";
    settings["fallback_weights"] = "";
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.model.executor"), 0);
    ASSERT_EQ(runner.bind_settings(settings.toStyledString()), 0);
    const std::int32_t status = runner.initialise();
    services.set_log_sink(saved);
    EXPECT_TRUE(status == -8 || status == unit_support::unit_raised_status) << status;
    EXPECT_EQ(warnings.size(), 1u);
  }
  {
    // A primary model text the reader refuses is the engine's error, reported by the host.
    model_unit u;
    u.create(settings_for(*model), 1, 1);
    ASSERT_EQ(u.runner.bind_settings(R"({"model": "<net"})"), 0);
    EXPECT_EQ(u.runner.initialise(), unit_support::unit_raised_status);
  }
  {
    model_unit u;
    u.create(settings_for(*model), 1, 1);
    ASSERT_EQ(u.runner.bind_settings(R"({"compile_properties": "not json"})"), 0);
    EXPECT_EQ(u.runner.initialise(), unit_support::unit_raised_status);
  }
}

TEST(model_execution_unit, imports_a_compiled_blob_from_an_embedded_block) {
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
  support_services_instance().add_data_block("executor.blob", bytes.data(), bytes.size());
  Json::Value settings;
  settings["device"] = "ACC";
  settings["blob"] = "executor.blob";
  model_unit u;
  u.create(settings.toStyledString(), 1, 1);
  ASSERT_EQ(u.runner.initialise(), 0);
  ASSERT_EQ(u.runner.run(), 0);
  EXPECT_EQ(floats_of(*u.outputs[0]), plus_constant({1.0f, 2.0f, 3.0f, 4.0f}));
  support_services_instance().remove_data_block("executor.blob");
}

}  // namespace
}  // namespace inferium::units
