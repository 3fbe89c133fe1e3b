// Compiling through the driver compiler adapter on the host runtime's graph extension, and running
// the compiled graph on a command list: the model is evaluated on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/topology/machine_load.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/level_zero/compiled_blob_bytes.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/graph_initialization.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "platform/level_zero/graph_blob.hpp"
#include "tests/support/error_text.hpp"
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
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "adder");
}

// A graph's export read back: the blob's bytes, what they hold and where its sections lie (a read
// that fails is a test failure, with the reader's message).
struct read_export {
  std::string bytes;
  platform::graph_blob::contents contents;
  platform::graph_blob::section_places places;
};

template <typename Graph>
read_export export_and_read(Graph& graph) {
  read_export out;
  std::ostringstream exported;
  graph.export_blob(exported);
  out.bytes = exported.str();
  std::string error;
  if (!platform::graph_blob::read(reinterpret_cast<const uint8_t*>(out.bytes.data()), out.bytes.size(),
                                  out.contents, error, &out.places))
    ADD_FAILURE() << error;
  return out;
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

// The machine's load needs two samples a quarter of a second apart: the executor takes the first
// as it prepares a graph, so that a first run a quarter of a second after the compile leaves out
// the processors other work keeps busy. A process of its own, where nothing sampled it.
using HostGraphExtensionDeathTest = HostGraphExtension;

TEST_F(HostGraphExtensionDeathTest, CompilingAGraphTakesTheFirstSampleOfTheMachinesLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        driver_compiler_adapter adapter(state_);
        compile_settings settings;
        auto graph = adapter.compile(add_model(), settings);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(host::others_busy_processors() >= 0.0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The compiled blob pads its description so that the weights section starts 64 bytes into a
// boundary: the prepared model's constants read the weights where the blob holds them, in the
// compiled graph and in a graph imported from the exported bytes, which runs the same.
TEST_F(HostGraphExtension, BlobWeightsStartOnABoundaryAndTheImportedGraphRunsTheSame) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(add_model(), settings);
  const read_export blob = export_and_read(*graph);
  const std::string& bytes = blob.bytes;
  const platform::graph_blob::section_places& places = blob.places;
  EXPECT_EQ(places.weights_at % platform::graph_blob::weights_alignment, 0u);
  // The four constant values lie in the weights section as they are.
  ASSERT_EQ(places.weights_size, 16u);
  float weights[4];
  std::memcpy(weights, bytes.data() + places.weights_at, sizeof(weights));
  EXPECT_EQ(std::vector<float>(weights, weights + 4), (std::vector<float>{1, 2, 3, 4}));

  // Imported from the exported bytes, the graph runs as the model.
  auto imported = adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), settings);
  std::vector<float> in = {10, 20, 30, 40};
  std::vector<float> out(4, 0.0f);
  imported->set_argument_value(imported->input_records[0].index, in.data());
  imported->set_argument_value(imported->output_records[0].index, out.data());
  auto list = create_command_list(state_, 0, false);
  auto fence = create_fence(*imported->queue);
  append_graph_execute(*list, imported->handle, nullptr);
  close_command_list(*list);
  execute_command_list_with_fence(*imported->queue, *list, *fence);
  wait_fence(*fence);
  EXPECT_EQ(out, (std::vector<float>{11, 22, 33, 44}));
}

// x [2] -> r = read "acc" (zero until written) -> r + x written back; results "read" and "write".
std::shared_ptr<graph::model> accumulator_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  x->set_given_name("x");
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_lengths({2}), core::element_type_f32, "acc"});
  auto read = std::make_shared<ops::variable_read_op_v6>(v);
  read->set_given_name("read");
  auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  write->set_given_name("write");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "accumulator");
}

// A variable is a state input (followed by its reset marker) after the model's inputs and a state
// output after its outputs, the output related to the input; each run reads the state buffer it is
// given and writes the new value there, so two buffers keep two histories of one graph.
TEST_F(HostGraphExtension, VariablesAreStateArgumentsAndLiveInTheBuffersBoundToThem) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(accumulator_model(), settings);
  const network_metadata& m = graph->metadata;
  ASSERT_EQ(m.inputs.size(), 3u);
  ASSERT_EQ(m.outputs.size(), 3u);
  EXPECT_EQ(m.inputs[0].name, "x");
  EXPECT_FALSE(m.inputs[0].is_state_input);
  EXPECT_EQ(m.inputs[1].name, "acc");
  EXPECT_TRUE(m.inputs[1].is_state_input);
  EXPECT_EQ(m.inputs[1].shape, core::partial_shape_from_lengths({2}));
  // The state's reset marker follows its state input: one byte, related to that input.
  EXPECT_EQ(m.inputs[2].name, "acc");
  EXPECT_TRUE(m.inputs[2].is_state_reset);
  EXPECT_FALSE(m.inputs[2].is_state_input);
  EXPECT_EQ(m.inputs[2].type, core::element_type_u8);
  EXPECT_EQ(m.inputs[2].shape, core::partial_shape_from_lengths({1}));
  EXPECT_EQ(m.inputs[2].related_descriptor_index, std::optional<uint64_t>(1));
  EXPECT_EQ(m.outputs[0].name, "read");
  EXPECT_EQ(m.outputs[1].name, "write");
  EXPECT_EQ(m.outputs[2].name, "acc");
  EXPECT_TRUE(m.outputs[2].is_state_output);
  EXPECT_EQ(m.outputs[2].related_descriptor_index, std::optional<uint64_t>(1));

  auto run = [&](std::vector<float> x, std::vector<float>& state, uint8_t& reset) {
    std::vector<float> read(2, -1.0f);
    std::vector<float> written(2, -1.0f);
    graph->set_argument_value(graph->input_records[0].index, x.data());
    graph->set_argument_value(graph->input_records[1].index, state.data());
    graph->set_argument_value(graph->input_records[2].index, &reset);
    graph->set_argument_value(graph->output_records[0].index, read.data());
    graph->set_argument_value(graph->output_records[1].index, written.data());
    graph->set_argument_value(graph->output_records[2].index, state.data());
    auto list = create_command_list(state_, 0, false);
    auto fence = create_fence(*graph->queue);
    append_graph_execute(*list, graph->handle, nullptr);
    close_command_list(*list);
    execute_command_list_with_fence(*graph->queue, *list, *fence);
    wait_fence(*fence);
    read.insert(read.end(), written.begin(), written.end());
    return read;
  };
  // Both states start reset, whatever their buffers hold: the first run reads the initial zeros.
  std::vector<float> first(2, 9.0f);
  std::vector<float> second(2, 9.0f);
  uint8_t first_reset = 1;
  uint8_t second_reset = 1;
  EXPECT_EQ(run({1, 2}, first, first_reset), (std::vector<float>{0, 0, 1, 2}));
  EXPECT_EQ(first_reset, 0);
  EXPECT_EQ(run({5, 5}, second, second_reset), (std::vector<float>{0, 0, 5, 5}));
  EXPECT_EQ(run({3, 4}, first, first_reset), (std::vector<float>{1, 2, 4, 6}));
  EXPECT_EQ(first, (std::vector<float>{4, 6}));
  EXPECT_EQ(second, (std::vector<float>{5, 5}));
  // A state given a value from outside is what the next run reads.
  second = {7, 8};
  EXPECT_EQ(run({1, 1}, second, second_reset), (std::vector<float>{7, 8, 8, 9}));
  // A set marker makes the next run start again from the initial value and is cleared by it.
  first_reset = 1;
  EXPECT_EQ(run({2, 2}, first, first_reset), (std::vector<float>{0, 0, 2, 2}));
  EXPECT_EQ(first_reset, 0);
  EXPECT_EQ(first, (std::vector<float>{2, 2}));
}

// A blob whose state arguments do not name the model's variables is refused when the graph is
// made, naming the variable.
TEST_F(HostGraphExtension, ABlobWhoseStateArgumentsMissTheVariableIsRefused) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(accumulator_model(), settings);
  std::ostringstream exported;
  graph->export_blob(exported);
  const std::string bytes = exported.str();
  inferium::platform::graph_blob::contents contents;
  std::string error;
  ASSERT_TRUE(inferium::platform::graph_blob::read(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size(), contents, error))
      << error;
  for (auto& a : contents.arguments) {
    if (a.name == std::string(state_input_prefix) + "acc") a.name = std::string(state_input_prefix) + "other";
  }
  const std::vector<uint8_t> renamed = inferium::platform::graph_blob::write(contents);
  const std::string text = inferium::testing::error_text([&] { adapter.parse(renamed, settings); });
  EXPECT_THAT(text, HasSubstr("no state input for the variable acc"));
}

// x [1,8,6,7] -> conv3x3 + bias -> relu -> conv3x3 + bias -> + x -> relu: the chains that the
// execution plan fuses into the convolution primitives.
std::shared_ptr<graph::model> residual_model() {
  const core::static_shape shape{1, 8, 6, 7};
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  x->set_given_name("x");
  std::uint32_t seed = 5;
  auto values = [&seed](std::size_t n) {
    std::vector<float> v(n);
    for (float& f : v) {
      seed = seed * 1664525u + 1013904223u;
      f = static_cast<float>((seed >> 9) % 2001) / 1000.0f - 1.0f;
    }
    return v;
  };
  auto conv_bias = [&](const graph::output_port& in) {
    auto filter = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                         core::static_shape{8, 8, 3, 3}, values(8 * 8 * 9));
    auto bias = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 8, 1, 1},
                                                       values(8));
    auto conv = ops::make_convolution_op(in, filter->output_port(0), {1, 1}, {1, 1}, {1, 1}, {1, 1});
    return ops::make_element_wise_add_op(conv->output_port(0), bias->output_port(0))->output_port(0);
  };
  auto first = ops::make_rectify_op(conv_bias(x->output_port(0)));
  auto sum = ops::make_element_wise_add_op(conv_bias(first->output_port(0)), x->output_port(0));
  auto out = ops::make_rectify_op(sum->output_port(0));
  out->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    "residual");
}

// The option texts a compiled graph carries to the executor: the default goal, and a throughput
// goal whose request count gives each run one thread.
class HostGraphThreads : public HostGraphExtension, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostGraphThreads, FusedResidualChainsRunAsHostEvaluation) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  settings.graph.option_text = GetParam();
  const auto model = residual_model();
  auto graph = adapter.compile(model, settings);
  std::vector<float> in(8 * 6 * 7), out(in.size(), -1.0f);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 13) - 6) / 4.0f;
  graph->set_argument_value(graph->input_records[0].index, in.data());
  graph->set_argument_value(graph->output_records[0].index, out.data());
  auto list = create_command_list(state_, 0, false);
  auto fence = create_fence(*graph->queue);
  append_graph_execute(*list, graph->handle, nullptr);
  close_command_list(*list);
  execute_command_list_with_fence(*graph->queue, *list, *fence);
  wait_fence(*fence);

  graph::tensor_list reference(1);
  core::property_map context;
  graph::model_evaluate(*model, reference,
                        {core::tensor_handle_wrap_memory(core::element_type_f32, {1, 8, 6, 7}, in.data())},
                        context);
  const float* want = static_cast<const float*>(core::tensor_handle_data(reference[0]));
  float scale = 1.0f;
  for (std::size_t i = 0; i < out.size(); ++i) scale = std::max(scale, std::fabs(want[i]));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_LE(std::fabs(out[i] - want[i]), 1e-5f * scale + 1e-4f * std::fabs(want[i])) << "element " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, HostGraphThreads,
    ::testing::Values("", R"(PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="64")"));

TEST_F(HostGraphExtension, RequestCountThatIsNoNumberIsRefusedWhenTheGraphIsMade) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  settings.graph.option_text = R"(PERFORMANCE_GOAL="HIGH_YIELD" INFERENCE_REQUEST_COUNT_LIMIT="many")";
  try {
    adapter.compile(residual_model(), settings);
    FAIL() << "the graph was made";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("INFERENCE_REQUEST_COUNT_LIMIT"));
  }
}

// out = floor_mod(x, y) on i32 [1,4].
std::shared_ptr<graph::model> floor_modulo_model() {
  auto x = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  x->set_given_name("x");
  auto y = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[1,4]"));
  y->set_given_name("y");
  auto mod = ops::make_floor_modulo_op(x->output_port(0), y->output_port(0));
  mod->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(mod->output_port(0))}, {x, y},
                                                    "floor_modulo");
}

std::string driver_log(const level_zero_device_state& state) {
  const auto log = state.graph_extension->table->pfnBuildLogGetString;
  uint32_t size = 0;
  EXPECT_EQ(log(nullptr, &size, nullptr), ZE_RESULT_SUCCESS);
  std::string text(size, '\0');
  EXPECT_EQ(log(nullptr, &size, text.data()), ZE_RESULT_SUCCESS);
  return text;
}

TEST_F(HostGraphExtension, AFailedExecutionIsReportedByTheFenceTheEventAndTheQueue) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(floor_modulo_model(), settings);
  ASSERT_EQ(graph->input_records.size(), 2u);
  std::vector<int32_t> x = {7, -7, 7, -7};
  std::vector<int32_t> y = {3, 0, -3, -3};
  std::vector<int32_t> out(4, 99);
  std::vector<int32_t> copied(4, 99);
  graph->set_argument_value(graph->input_records[0].index, x.data());
  graph->set_argument_value(graph->input_records[1].index, y.data());
  graph->set_argument_value(graph->output_records[0].index, out.data());

  ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr, ZE_EVENT_POOL_FLAG_HOST_VISIBLE,
                                 1};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(state_->context, &pool_desc, 0, nullptr, &pool), ZE_RESULT_SUCCESS);
  ze_event_desc_t event_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ze_event_handle_t executed = nullptr;
  ASSERT_EQ(zeEventCreate(pool, &event_desc, &executed), ZE_RESULT_SUCCESS);
  {
    // The graph signals the event; a copy of its output follows it in the same list.
    auto list = create_command_list(state_, 0, false);
    auto fence = create_fence(*graph->queue);
    ASSERT_EQ(state_->graph_extension->entries.pfnAppendGraphExecute(list->handle, graph->handle, nullptr,
                                                                     executed, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandListAppendMemoryCopy(list->handle, copied.data(), out.data(), 16, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    close_command_list(*list);
    execute_command_list_with_fence(*graph->queue, *list, *fence);
    EXPECT_EQ(zeFenceHostSynchronize(fence->handle, UINT64_MAX), ZE_RESULT_ERROR_UNKNOWN);
    EXPECT_EQ(zeFenceHostSynchronize(fence->handle, 0), ZE_RESULT_ERROR_UNKNOWN)
        << "the fence keeps its outcome";
    EXPECT_EQ(zeEventHostSynchronize(executed, UINT64_MAX), ZE_RESULT_ERROR_UNKNOWN);
    EXPECT_EQ(zeEventQueryStatus(executed), ZE_RESULT_ERROR_UNKNOWN);
    // The queue reports the failure once.
    EXPECT_EQ(zeCommandQueueSynchronize(graph->queue->handle, UINT64_MAX), ZE_RESULT_ERROR_UNKNOWN);
    EXPECT_EQ(zeCommandQueueSynchronize(graph->queue->handle, UINT64_MAX), ZE_RESULT_SUCCESS);
    EXPECT_THAT(driver_log(*state_), HasSubstr("division by zero"));
    // Work after the failed command in its batch does not run.
    EXPECT_EQ(copied, std::vector<int32_t>(4, 99));
    // The back-end's wait names the call and carries the driver's account.
    const std::string text = inferium::testing::error_of([&] { wait_graph_fence(*graph->queue, *fence); });
    EXPECT_THAT(text, HasSubstr("zeFenceHostSynchronize"));
    EXPECT_THAT(text, HasSubstr("ZE_RESULT_ERROR_UNKNOWN"));
    EXPECT_THAT(text, HasSubstr("division by zero"));

    // After a reset the same graph, list and fence run again, and the event reports success.
    y[1] = 3;
    reset_fence(*fence);
    ASSERT_EQ(zeEventHostReset(executed), ZE_RESULT_SUCCESS);
    execute_command_list_with_fence(*graph->queue, *list, *fence);
    EXPECT_EQ(zeFenceHostSynchronize(fence->handle, UINT64_MAX), ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeEventHostSynchronize(executed, UINT64_MAX), ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeCommandQueueSynchronize(graph->queue->handle, UINT64_MAX), ZE_RESULT_SUCCESS);
    // Floor modulo worked by hand: the remainder takes the divisor's sign.
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2, -2, -1}));
    EXPECT_EQ(copied, out);
  }
  EXPECT_EQ(zeEventDestroy(executed), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_SUCCESS);
}

TEST_F(HostGraphExtension, MemoryQueriesAnswerTheDeviceMemoryAndTheContextsAllocations) {
  const ze_graph_dditable_ext_t& table = *state_->graph_extension->table;
  auto as = [](auto entry_type, ze_graph_ext_entry_t slot) {
    return reinterpret_cast<decltype(entry_type)>(reinterpret_cast<void (*)(void)>(slot));
  };
  const auto query = as(ze_pfnGraphQueryContextMemory_ext_t{}, table.pfnQueryContextMemory);

  // The device's one memory: asked for the count first, then filled; a larger count is cut to 1.
  uint32_t count = 0;
  ASSERT_EQ(zeDeviceGetMemoryProperties(state_->device, &count, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
  std::vector<ze_device_memory_properties_t> records(2);
  for (auto& r : records) r.stype = ZE_STRUCTURE_TYPE_DEVICE_MEMORY_PROPERTIES;
  count = 2;
  ASSERT_EQ(zeDeviceGetMemoryProperties(state_->device, &count, records.data()), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
  const uint64_t total = records[0].totalSize;
  EXPECT_GT(total, 0u);
  EXPECT_EQ(zeDeviceGetMemoryProperties(nullptr, &count, records.data()),
            ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(zeDeviceGetMemoryProperties(state_->device, nullptr, records.data()),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);

  // The graph extension's query: the same total, and the bytes the context holds.
  ze_graph_memory_query_t before{};
  ASSERT_EQ(query(state_->context, ZE_GRAPH_QUERY_MEMORY_DDR, &before), ZE_RESULT_SUCCESS);
  EXPECT_EQ(before.total, total);
  EXPECT_LE(before.allocated, before.total);
  ze_host_mem_alloc_desc_t host_desc{};
  host_desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
  void* memory = nullptr;
  ASSERT_EQ(zeMemAllocHost(state_->context, &host_desc, 12288, 64, &memory), ZE_RESULT_SUCCESS);
  ze_graph_memory_query_t during{};
  ASSERT_EQ(query(state_->context, ZE_GRAPH_QUERY_MEMORY_DDR, &during), ZE_RESULT_SUCCESS);
  EXPECT_EQ(during.allocated, before.allocated + 12288);
  ASSERT_EQ(zeMemFree(state_->context, memory), ZE_RESULT_SUCCESS);
  ze_graph_memory_query_t after{};
  ASSERT_EQ(query(state_->context, ZE_GRAPH_QUERY_MEMORY_DDR, &after), ZE_RESULT_SUCCESS);
  EXPECT_EQ(after.allocated, before.allocated);
  EXPECT_EQ(query(nullptr, ZE_GRAPH_QUERY_MEMORY_DDR, &after), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(query(state_->context, ZE_GRAPH_QUERY_MEMORY_DDR, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(query(state_->context, 0x2u, &after), ZE_RESULT_ERROR_INVALID_ENUMERATION);

  // The version of the profiling data the device writes.
  ze_device_profiling_data_properties_t profiling{};
  profiling.stype = ZE_STRUCTURE_TYPE_PROFILING_DATA_EXT_PROPERTIES;
  EXPECT_EQ(as(ze_pfnDeviceGetProfilingDataProperties_ext_t{}, table.pfnDeviceGetProfilingDataProperties)(
                state_->device, &profiling),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(profiling.extensionVersion, ZE_MAKE_VERSION(1, 0));
}

TEST_F(HostGraphExtension, ProfilingPoolsHandOutQueriesOfTheirSlots) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(add_model(), settings);
  ASSERT_NE(state_->profiling_extension, nullptr);
  const ze_graph_profiling_dditable_ext_t& p = state_->profiling_extension->entries;

  ze_graph_profiling_pool_handle_t pool = nullptr;
  EXPECT_EQ(p.pfnProfilingPoolCreate(nullptr, 2, &pool), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(p.pfnProfilingPoolCreate(graph->handle, 2, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(p.pfnProfilingPoolCreate(graph->handle, 0, &pool), ZE_RESULT_ERROR_INVALID_SIZE);
  ASSERT_EQ(p.pfnProfilingPoolCreate(graph->handle, 2, &pool), ZE_RESULT_SUCCESS);
  ASSERT_NE(pool, nullptr);

  ze_graph_profiling_query_handle_t first = nullptr;
  ze_graph_profiling_query_handle_t second = nullptr;
  ze_graph_profiling_query_handle_t extra = nullptr;
  ASSERT_EQ(p.pfnProfilingQueryCreate(pool, 0, &first), ZE_RESULT_SUCCESS);
  EXPECT_EQ(p.pfnProfilingQueryCreate(pool, 0, &extra), ZE_RESULT_ERROR_INVALID_ARGUMENT);  // slot taken
  EXPECT_EQ(p.pfnProfilingQueryCreate(pool, 2, &extra), ZE_RESULT_ERROR_INVALID_ARGUMENT);  // past the pool
  EXPECT_EQ(p.pfnProfilingQueryCreate(pool, 1, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  ASSERT_EQ(p.pfnProfilingQueryCreate(pool, 1, &second), ZE_RESULT_SUCCESS);
  EXPECT_NE(first, second);

  // Nothing is recorded on the host: both kinds report no bytes; other kinds are refused.
  for (const ze_graph_profiling_type_t type : {ZE_GRAPH_PROFILING_LAYER_LEVEL, ZE_GRAPH_PROFILING_RAW}) {
    uint32_t size = 77;
    EXPECT_EQ(p.pfnProfilingQueryGetData(first, type, &size, nullptr), ZE_RESULT_SUCCESS);
    EXPECT_EQ(size, 0u);
  }
  uint32_t size = 0;
  EXPECT_EQ(p.pfnProfilingQueryGetData(first, static_cast<ze_graph_profiling_type_t>(2), &size, nullptr),
            ZE_RESULT_ERROR_INVALID_ENUMERATION);
  EXPECT_EQ(p.pfnProfilingQueryGetData(first, ZE_GRAPH_PROFILING_RAW, nullptr, nullptr),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  char log[4] = {'x', 'x', 'x', 'x'};
  size = sizeof log;
  EXPECT_EQ(p.pfnProfilingLogGetString(first, &size, log), ZE_RESULT_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(log[0], '\0');

  // A destroyed query frees its slot; the pool takes its queries with it.
  ASSERT_EQ(p.pfnProfilingQueryDestroy(first), ZE_RESULT_SUCCESS);
  EXPECT_EQ(p.pfnProfilingQueryDestroy(first), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(p.pfnProfilingQueryGetData(first, ZE_GRAPH_PROFILING_RAW, &size, nullptr),
            ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  ASSERT_EQ(p.pfnProfilingQueryCreate(pool, 0, &first), ZE_RESULT_SUCCESS);
  ASSERT_EQ(p.pfnProfilingPoolDestroy(pool), ZE_RESULT_SUCCESS);
  EXPECT_EQ(p.pfnProfilingPoolDestroy(pool), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(p.pfnProfilingQueryDestroy(second), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  EXPECT_EQ(p.pfnProfilingQueryCreate(pool, 0, &extra), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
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
    // The compiler's error names its source from the repository's folder on, as the engine's
    // own errors do, not where the sources were built.
    EXPECT_THAT(e.what(), HasSubstr("Error at platform/level_zero/graph_executor.cpp:"));
  }
  // A blob of another format is refused on import.
  try {
    adapter.parse(std::vector<uint8_t>{1, 2, 3}, settings);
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

// x [2,256] f32 times a constant W [256,1024] (1 MiB): W[k][n] = (k + 3 n) % 7 - 3, small integers,
// so that every sum is exact in f32 whatever order a kernel adds in.
float product_weight(int64_t k, int64_t n) { return static_cast<float>((k + 3 * n) % 7 - 3); }

std::shared_ptr<graph::model> product_model() {
  constexpr int64_t depth = 256;
  constexpr int64_t width = 1024;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2, depth}));
  x->set_given_name("x");
  std::vector<float> w(depth * width);
  for (int64_t k = 0; k < depth; ++k) {
    for (int64_t n = 0; n < width; ++n) w[k * width + n] = product_weight(k, n);
  }
  auto c =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{depth, width}, w);
  auto product = ops::make_matrix_multiply_op(x->output_port(0), c->output_port(0));
  product->set_given_name("product");
  return graph::model::construct_results_parameters({graph::make_result_node(product->output_port(0))}, {x},
                                                    "product");
}

// The resident kilobytes of the process's maps of unnamed temporary files of at least `least` kB,
// from /proc/self/smaps; -1 where there is no such map.
int64_t resident_kb_of_temporary_maps(int64_t least) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  int64_t size = 0;
  int64_t total = -1;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      inside = line.find("/#") != std::string::npos && line.find("(deleted)") != std::string::npos;
      size = 0;
    } else if (inside && first == "Size:") {
      fields >> size;
    } else if (inside && first == "Rss:" && size >= least) {
      int64_t rss = 0;
      fields >> rss;
      total = std::max<int64_t>(total, 0) + rss;
    }
  }
  return total;
}

// Runs the product graph on rows x0 = k % 5 and x1 = 1 - k % 3 and checks every output against the
// sums of the test's own weights.
void expect_products(compiled_graph_base& graph, const std::shared_ptr<level_zero_device_state>& state) {
  std::vector<float> in(2 * 256);
  for (int64_t k = 0; k < 256; ++k) {
    in[k] = static_cast<float>(k % 5);
    in[256 + k] = static_cast<float>(1 - k % 3);
  }
  std::vector<float> out(2 * 1024, -1.0f);
  graph.set_argument_value(graph.input_records[0].index, in.data());
  graph.set_argument_value(graph.output_records[0].index, out.data());
  auto list = create_command_list(state, 0, false);
  auto fence = create_fence(*graph.queue);
  append_graph_execute(*list, graph.handle, nullptr);
  close_command_list(*list);
  execute_command_list_with_fence(*graph.queue, *list, *fence);
  wait_fence(*fence);
  int64_t wrong = 0;
  for (int64_t r = 0; r < 2; ++r) {
    for (int64_t n = 0; n < 1024; ++n) {
      double sum = 0;
      for (int64_t k = 0; k < 256; ++k) sum += static_cast<double>(in[r * 256 + k]) * product_weight(k, n);
      if (out[r * 1024 + n] != static_cast<float>(sum)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A compiled graph of a megabyte of weights and more holds its blob in a map of an unnamed
// temporary file: once the plan has packed W, the map's pages go back, and the export reads them
// again from the file, with the weights as the model holds them; a second export is the first, and
// the export imports (its weights' pages given back as well) and runs as the compiled graph does.
TEST_F(HostGraphExtension, PackedWeightsOfALargeBlobGoBackAndTheExportReadsThemAgain) {
  struct statfs system {};
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const bool file_backed = ::statfs(folder, &system) == 0 && system.f_type != TMPFS_MAGIC;
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  auto graph = adapter.compile(product_model(), settings);
  if (file_backed) {
    // At most the blob's first pages (its arguments and description) stay resident: not W's megabyte.
    const int64_t resident = resident_kb_of_temporary_maps(1024);
    ASSERT_GE(resident, 0) << "no map of a temporary file holds the blob";
    EXPECT_LT(resident, 256);
  }
  expect_products(*graph, state_);

  const read_export blob = export_and_read(*graph);
  const std::string& bytes = blob.bytes;
  const platform::graph_blob::section_places& places = blob.places;
  ASSERT_EQ(places.weights_size, 256u * 1024u * 4u);
  int64_t differing = 0;
  for (int64_t k = 0; k < 256; ++k) {
    for (int64_t n = 0; n < 1024; ++n) {
      float value = 0;
      std::memcpy(&value, bytes.data() + places.weights_at + 4 * (k * 1024 + n), 4);
      if (value != product_weight(k, n)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  // The export gave back what it read.
  if (file_backed) {
    EXPECT_LT(resident_kb_of_temporary_maps(1024), 256);
  }
  std::ostringstream again;
  graph->export_blob(again);
  EXPECT_TRUE(again.str() == bytes);

  // Imported, the blob's packed weights go back too (the compiled graph, whose pages the export
  // read, is gone first).
  graph.reset();
  auto imported = adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), settings);
  if (file_backed) {
    const int64_t resident = resident_kb_of_temporary_maps(1024);
    EXPECT_GE(resident, 0) << "no map of a temporary file holds the imported blob";
    EXPECT_LT(resident, 256);
  }
  expect_products(*imported, state_);
}

// An imported blob is held once: the graph takes its own copy (for its weights and its native
// binary) and asks for the direct initialization, after which the importer's copy goes; an export
// is then refused. With the option that keeps it, the importer's copy stays and exports the same
// bytes. Either way the graph runs as the compiled one does.
TEST_F(HostGraphExtension, AnImportedBlobIsHeldOnceUnlessTheImporterKeepsIt) {
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  const std::string bytes = export_and_read(*adapter.compile(product_model(), settings)).bytes;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "released");
    compile_settings import_settings;
    import_settings.graph.keep_imported_blob = keep;
    auto imported = std::dynamic_pointer_cast<driver_compiled_graph>(
        adapter.parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), import_settings));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->blob_released(), !keep);
    EXPECT_EQ(imported->blob.size(), keep ? bytes.size() : 0u);
    std::ostringstream again;
    if (keep) {
      imported->export_blob(again);
      EXPECT_TRUE(again.str() == bytes);
    } else {
      EXPECT_THROW(imported->export_blob(again), core::general_error);
    }
    expect_products(*imported, state_);
  }
}

// The inode of the file behind the map that holds `address`, from /proc/self/maps; 0 for memory
// that no file backs.
uint64_t inode_of_map_holding(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device;
    uint64_t inode = 0;
    fields >> range >> permissions >> offset >> device >> inode;
    const std::size_t dash = range.find('-');
    const uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (at >= begin && at < end) return inode;
  }
  return 0;
}

// An import read from a stream holds the blob once: the reader writes it into a temporary file,
// and the graph maps that file's pages as its own blob instead of copying them (the graph's native
// binary and the importer's kept bytes are two maps of one file). The graph runs as the compiled
// one does.
TEST_F(HostGraphExtension, AStreamedImportIsWrittenOnceAndTheGraphMapsTheSameFile) {
  const int probe = open_reserved_temporary_file(1);
  if (probe < 0) GTEST_SKIP() << "no temporary file that a blob can be read into";
  ::close(probe);
  driver_compiler_adapter adapter(state_);
  const std::string bytes = export_and_read(*adapter.compile(product_model(), {})).bytes;
  std::istringstream stream(bytes);
  uint32_t checksum = host::blob_checksum_seed;
  compiled_blob_bytes read = read_compiled_blob_bytes(stream, bytes.size(), checksum, bytes.size());
  ASSERT_EQ(read.size(), bytes.size());
  EXPECT_EQ(checksum, blob_checksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const uint64_t inode = inode_of_map_holding(read.data());
  EXPECT_NE(inode, 0u);

  compile_settings keep;
  keep.graph.keep_imported_blob = true;
  auto imported = std::dynamic_pointer_cast<driver_compiled_graph>(adapter.parse(read, keep));
  ASSERT_NE(imported, nullptr);
  std::vector<uint8_t> scratch;
  const auto [address, size] = imported->exported_bytes(scratch);
  ASSERT_EQ(size, bytes.size());
  EXPECT_NE(address, read.data());
  EXPECT_EQ(inode_of_map_holding(address), inode);
  EXPECT_EQ(std::memcmp(address, bytes.data(), size), 0);
  expect_products(*imported, state_);
}

// A plan of several threads is built with short OpenMP waits, whose sleeping threads go once it is
// built: none stay behind the compile, where they would keep every later run's waits short.
TEST_F(HostGraphExtension, APlanBuiltOnSeveralThreadsLeavesNoParkedThreadsBehind) {
  if (compute::hardware_thread_count() < 2) GTEST_SKIP() << "one processor: the plan builds on one thread";
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  // The first graph loads the executor and starts what the process keeps for good; its run may
  // leave the waits short by its own choice (a crowded run), which a build keeps.
  {
    auto first = adapter.compile(product_model(), settings);
    expect_products(*first, state_);
  }
  // The build parks threads for short waits while it lasts and lets them go at its end. (The
  // process's thread count tells it only on a quiet machine: the task library's workers start
  // when they are first needed.)
  const bool before = host::openmp_waits_shortened();
  adapter.compile(product_model(), settings).reset();
  EXPECT_EQ(host::openmp_waits_shortened(), before);
}

TEST(HostGraphBlob, TruncatedAndOversizedBlobsAreRefused) {
  namespace blob = inferium::platform::graph_blob;
  blob::contents c;
  c.arguments = {{0, 1, {1, 4}, "x", {}, 0}, {1, 1, {1, 4}, "y", {}, 0}};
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

TEST(HostGraphBlob, OpenOutputsNeedOneWellFormedShapeTensor) {
  namespace blob = inferium::platform::graph_blob;
  constexpr uint64_t open = blob::open_dimension;
  const blob::argument x{0, 1, {1, 4}, "x", {}, 0};
  const blob::argument y{1, 4, {2, 6}, "y", {2, open}, 0};
  const blob::argument y_shape{1, 10, {2}, "shape_y", {2}, 2};
  const auto reads = [](std::vector<blob::argument> arguments, blob::contents& back) {
    blob::contents c;
    c.arguments = std::move(arguments);
    const std::vector<uint8_t> bytes = blob::write(c);
    std::string error;
    return blob::read(bytes.data(), bytes.size(), back, error);
  };
  blob::contents back;
  ASSERT_TRUE(reads({x, y, y_shape}, back));
  ASSERT_EQ(back.arguments.size(), 3u);
  EXPECT_EQ(back.arguments[1].reported_dims(), (std::vector<uint64_t>{2, open}));
  EXPECT_EQ(back.arguments[1].dims, (std::vector<uint64_t>{2, 6}));
  EXPECT_EQ(back.arguments[2].shape_of, 2u);
  EXPECT_EQ(back.arguments[0].reported_dims(), (std::vector<uint64_t>{1, 4}));

  auto changed = [](blob::argument a, const std::function<void(blob::argument&)>& change) {
    change(a);
    return a;
  };
  struct bad_case {
    const char* name;
    std::vector<blob::argument> arguments;
  };
  const bad_case bad[] = {
      {"an open output without a shape tensor", {x, y}},
      {"two shape tensors of one output", {x, y, y_shape, y_shape}},
      {"a shape tensor of an input", {x, y, y_shape, changed(y_shape, [](auto& a) { a.shape_of = 1; })}},
      {"a shape tensor of a static output",
       {x, changed(y, [](auto& a) { a.model_dims = {}; }),
        changed(y_shape, [](auto& a) { a.shape_of = 2; })}},
      {"a shape tensor of a later argument", {x, changed(y_shape, [](auto& a) { a.shape_of = 3; }), y}},
      {"a shape tensor past the arguments", {x, y, changed(y_shape, [](auto& a) { a.shape_of = 9; })}},
      {"a shape tensor not of u32", {x, y, changed(y_shape, [](auto& a) { a.precision = 5; })}},
      {"a shape tensor of another rank",
       {x, y, changed(y_shape, [](auto& a) { a.dims = a.model_dims = {3}; })}},
      {"an input of open shape",
       {changed(x,
                [](auto& a) {
                  a.model_dims = {1, open};
                }),
        y, y_shape}},
      {"a model dimension unlike its dimension",
       {x,
        changed(y,
                [](auto& a) {
                  a.model_dims = {3, open};
                }),
        y_shape}},
      {"a model rank unlike its rank",
       {x,
        changed(y,
                [](auto& a) {
                  a.model_dims = {2, open, 1};
                }),
        y_shape}},
  };
  for (const bad_case& c : bad) {
    EXPECT_FALSE(reads(c.arguments, back)) << c.name;
  }
}

TEST(HostGraphBlob, BlobsOfTheFirstFormatStillRead) {
  namespace blob = inferium::platform::graph_blob;
  // "IFGB", format 1, one input x: f32 [1,4], then the description and the weights.
  std::vector<uint8_t> bytes = {'I', 'F', 'G', 'B'};
  const auto put = [&](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(1, 4);
  put(1, 4);
  put(0, 4);
  put(1, 4);
  put(2, 4);
  put(1, 8);
  put(4, 8);
  put(1, 4);
  bytes.push_back('x');
  put(6, 8);
  for (const char ch : std::string("<net/>")) bytes.push_back(static_cast<uint8_t>(ch));
  put(0, 8);
  blob::contents back;
  std::string error;
  ASSERT_TRUE(blob::read(bytes.data(), bytes.size(), back, error)) << error;
  ASSERT_EQ(back.arguments.size(), 1u);
  EXPECT_EQ(back.arguments[0].name, "x");
  EXPECT_EQ(back.arguments[0].reported_dims(), (std::vector<uint64_t>{1, 4}));
  EXPECT_EQ(back.arguments[0].shape_of, 0u);
  EXPECT_EQ(back.description, "<net/>");
  bytes[4] = 3;
  EXPECT_FALSE(blob::read(bytes.data(), bytes.size(), back, error));
  EXPECT_THAT(error, HasSubstr("version"));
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
