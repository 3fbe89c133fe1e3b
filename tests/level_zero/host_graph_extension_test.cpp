// Compiling through the driver compiler adapter on the host runtime's graph extension, and running
// the compiled graph on a command list: the model is evaluated on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/graph_initialization.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "platform/level_zero/graph_blob.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

// x [1,4] f32 -> x + c -> result "sum"; c = {1, 2, 3, 4}.
std::shared_ptr<graph::model> add_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 4},
                                                  std::vector<float>{1, 2, 3, 4});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("sum");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x}, "adder");
}

class HostGraphExtension : public inferium::testing::host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    state_ = discover_level_zero_devices();
  }
  std::shared_ptr<level_zero_device_state> state_;
};

TEST_F(HostGraphExtension, CompiledGraphDescribesTheModelAndRunsOnTheHost) {
  driver_compiler_adapter adapter(state_);
  EXPECT_EQ(adapter.properties().maxOVOpsetVersionSupported, 11u);
  compile_settings settings;
  auto graph = adapter.compile(add_model(), settings);
  ASSERT_EQ(graph->metadata.inputs.size(), 1u);
  ASSERT_EQ(graph->metadata.outputs.size(), 1u);
  EXPECT_EQ(graph->metadata.name, "adder");
  EXPECT_EQ(graph->metadata.inputs[0].name, "x");
  EXPECT_EQ(graph->metadata.inputs[0].type.code(), 5);
  EXPECT_EQ(graph->metadata.inputs[0].shape, core::partial_shape_from_lengths({1, 4}));
  EXPECT_EQ(graph->metadata.outputs[0].name, "sum");
  EXPECT_EQ(graph->metadata.outputs[0].shape, core::partial_shape_from_lengths({1, 4}));
  ASSERT_EQ(graph->input_records.size(), 1u);
  ASSERT_EQ(graph->output_records.size(), 1u);

  // Run it: bind the arguments and execute a graph command.
  std::vector<float> in = {10, 20, 30, 40};
  std::vector<float> out(4, 0.0f);
  graph->set_argument_value(graph->input_records[0].index, in.data());
  graph->set_argument_value(graph->output_records[0].index, out.data());
  auto list = create_command_list(state_, 0, false);
  auto fence = create_fence(*graph->queue);
  append_graph_execute(*list, graph->handle, nullptr);
  close_command_list(*list);
  execute_command_list_with_fence(*graph->queue, *list, *fence);
  wait_fence(*fence);
  EXPECT_EQ(out, (std::vector<float>{11, 22, 33, 44}));

  // The exported blob imports again with the same arguments.
  std::ostringstream exported;
  graph->export_blob(exported);
  const std::string bytes = exported.str();
  auto imported = adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), settings);
  ASSERT_EQ(imported->metadata.inputs.size(), 1u);
  EXPECT_EQ(imported->metadata.inputs[0].name, "x");
}

TEST_F(HostGraphExtension, FailuresNameTheCall) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  zeHostInjectFault("pfnCreate2", 1, ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY);
  try {
    adapter.compile(add_model(), settings);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnCreate2"));
    EXPECT_THAT(e.what(), HasSubstr("ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY"));
  }
  // A model without inputs and outputs is refused by the compiler, whose log says why.
  auto empty = graph::model::construct_results_parameters({}, {}, "empty");
  try {
    adapter.compile(empty, settings);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnCreate2"));
    EXPECT_THAT(e.what(), HasSubstr("no inputs and no outputs"));
  }
  // A blob of another format is refused on import.
  try {
    adapter.parse({1, 2, 3}, settings);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnCreate"));
    EXPECT_THAT(e.what(), HasSubstr("not a compiled graph"));
  }
}

TEST_F(HostGraphExtension, UnsupportedExtensionVersionIsRefusedBeforeTheCall) {
  graph_extension_record record;
  record.version = make_version(1, 2);
  try {
    require_graph_extension_version(record, "pfnQueryNetworkCreate", make_version(1, 3));
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnQueryNetworkCreate"));
    EXPECT_THAT(e.what(), HasSubstr("1.3"));
  }
}

TEST(HostGraphBlob, TruncatedAndOversizedBlobsAreRefused) {
  namespace blob = inferium::platform::graph_blob;
  blob::contents c;
  c.arguments = {{0, 1, {1, 4}, "x"}, {1, 1, {1, 4}, "y"}};
  c.description = "<net/>";
  c.weights = "wwww";
  const std::vector<uint8_t> bytes = blob::write(c);
  blob::contents back;
  std::string error;
  ASSERT_TRUE(blob::read(bytes.data(), bytes.size(), back, error)) << error;
  EXPECT_EQ(back.arguments.size(), 2u);
  EXPECT_EQ(back.arguments[1].name, "y");
  EXPECT_EQ(back.weights, "wwww");
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(blob::read(bytes.data(), n, back, error)) << n;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(blob::read(longer.data(), longer.size(), back, error));
  std::vector<uint8_t> huge_count = bytes;
  huge_count[8] = 0xff;
  huge_count[9] = 0xff;
  EXPECT_FALSE(blob::read(huge_count.data(), huge_count.size(), back, error));
}

}  // namespace
}  // namespace inferium::level_zero

namespace inferium::level_zero {
namespace {

TEST_F(HostGraphExtension, PluginAdapterCompilesWithTheCompilerLibraryToTheSameBlob) {
  plugin_compiler_adapter adapter(state_);
  compile_settings settings;
  const auto model = add_model();
  auto graph = adapter.compile(model, settings);
  EXPECT_NE(graph->handle, nullptr);
  EXPECT_EQ(graph->metadata.name, "adder");
  ASSERT_EQ(graph->metadata.inputs.size(), 1u);
  EXPECT_EQ(graph->metadata.inputs[0].name, "x");
  EXPECT_EQ(graph->metadata.outputs[0].name, "sum");
  // The driver adapter compiles the same model to the same bytes.
  driver_compiler_adapter driver(state_);
  std::ostringstream a, b;
  graph->export_blob(a);
  driver.compile(model, settings)->export_blob(b);
  const std::string bytes = a.str();
  EXPECT_EQ(bytes, b.str());
  auto imported = adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), settings);
  EXPECT_EQ(imported->metadata.outputs.size(), 1u);
  const auto layers = adapter.query(add_model(), settings);
  EXPECT_EQ(layers.count("sum"), 1u);
  EXPECT_EQ(layers.at("sum"), "ACC");
}

TEST_F(HostGraphExtension, PluginAdapterWithoutADeviceKeepsANullHandle) {
  plugin_compiler_adapter adapter(nullptr);
  compile_settings settings;
  auto graph = adapter.compile(add_model(), settings);
  EXPECT_EQ(graph->handle, nullptr);
  EXPECT_FALSE(graph->blob.empty());
  EXPECT_THROW(graph->set_argument_value(0, nullptr), core::general_error);
  EXPECT_THROW(plugin_compiler_adapter(nullptr, "/nonexistent/libnothing.so"), core::general_error);
}

}  // namespace
}  // namespace inferium::level_zero
