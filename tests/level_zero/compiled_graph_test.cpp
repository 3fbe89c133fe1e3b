// Graph initialization, the compiled graph objects and the driver compiler adapter over a graph
// extension table of test functions (the command lists and queues are the host runtime's).
#include "inferium/level_zero/compiled_graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/compiler_adapters.hpp"
#include "inferium/level_zero/graph_initialization.hpp"
#include "tests/level_zero/fake_graph_driver.hpp"
#include "tests/support/host_runtime_guard.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

// The fold starts at 1171117, so an empty range returns that start and its null pointer is
// accepted. A zero byte still multiplies, giving 151074093, so leading zeros change the sum. For
// {1, 255, 7} the first step gives 151074094 and the second passes 32 bits, where the unsigned
// arithmetic wraps.
TEST(CompiledGraphValues, BlobChecksum) {
  EXPECT_EQ(blob_checksum(nullptr, 0), 1171117u);
  const uint8_t zero[1] = {0};
  EXPECT_EQ(blob_checksum(zero, 1), 1171117u * 129u);
  const uint8_t bytes[3] = {1, 255, 7};
  uint32_t h = 1171117u;
  h = h * 129u + 1u;
  h = h * 129u + 255u;
  h = h * 129u + 7u;
  EXPECT_EQ(blob_checksum(bytes, 3), h);
}

TEST(CompiledGraphValues, PriorityAndWorkloadConversions) {
  EXPECT_EQ(queue_priority_from_model_priority(0), ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_LOW);
  EXPECT_EQ(queue_priority_from_model_priority(1), ZE_COMMAND_QUEUE_PRIORITY_NORMAL);
  EXPECT_EQ(queue_priority_from_model_priority(2), ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH);
  // The driver's enum does not follow the model's order: normal is 0 and low is 1. A plain cast of
  // the model priority would therefore swap the two.
  EXPECT_EQ(static_cast<int>(queue_priority_from_model_priority(0)), 1);
  // Values on either side of 0 to 2 throw instead of falling back to normal.
  EXPECT_THROW(queue_priority_from_model_priority(3), core::general_error);
  EXPECT_THROW(queue_priority_from_model_priority(-1), core::general_error);
  EXPECT_EQ(workload_type_from_option(0), ZE_WORKLOAD_TYPE_DEFAULT);
  EXPECT_EQ(workload_type_from_option(1), ZE_WORKLOAD_TYPE_BACKGROUND);
  EXPECT_THROW(workload_type_from_option(2), core::general_error);
}

// Tests call make before they touch state_ or the fake driver's settings. The device state is
// discovered on the first call and shared by the later ones in the same test.
class CompiledGraph : public inferium::testing::host_runtime_test {
 protected:
  // Each call installs the fake table again on the same device state, for the given extension
  // version. It also overwrites the arguments, so a test that needs other arguments sets them
  // after this call.
  std::shared_ptr<graph_extension_wrapper> make(uint32_t version) {
    if (!state_) state_ = discover_level_zero_devices();
    fake::install(*state_, version);
    // Inputs and outputs share one numbering: the only output has index 1, not 0.
    fake::current().arguments = {{"in", 0, 1, {1, 4}, {"in"}, {}}, {"out", 1, 1, {1, 4}, {"out"}, {}}};
    return std::make_shared<graph_extension_wrapper>(state_);
  }
  // The defaults initialize in the constructor and let an imported blob be released.
  static compiled_graph_options eager() { return {}; }
  static compiled_graph_options deferred() {
    compiled_graph_options o;
    o.defer_initialization = true;
    return o;
  }
  std::shared_ptr<level_zero_device_state> state_;
};

TEST_F(CompiledGraph, ComputeOrdinalOfTheHostDevice) {
  auto w = make(make_version(1, 9));
  ze_device_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  ASSERT_EQ(zeDeviceGetProperties(state_->device, &properties), ZE_RESULT_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(zeDeviceGetCommandQueueGroupProperties(state_->device, &count, nullptr), ZE_RESULT_SUCCESS);
  ze_command_queue_group_properties_t blank{};
  blank.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES;
  // Every element carries its structure type before the second query, because Level Zero
  // identifies the structures it fills by that field.
  std::vector<ze_command_queue_group_properties_t> groups(count, blank);
  ASSERT_EQ(zeDeviceGetCommandQueueGroupProperties(state_->device, &count, groups.data()), ZE_RESULT_SUCCESS);
  // The expected group, found here by its own loop over the flags.
  uint32_t expected = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The mask keeps the compute bit (1) and the copy bit (2) and ignores the rest. Flags of 7
    // become 3, which matches on a discrete device but not on an integrated one, where a group
    // with compute alone is wanted. The first match wins.
    const uint32_t f = groups[i].flags & 3u;
    if ((properties.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) ? f == 1u : f == 3u) {
      expected = i;
      break;
    }
  }
  EXPECT_EQ(find_compute_queue_ordinal(state_->device, properties), expected);
  // The fault is injected after the comparison above, so it meets only this lookup. A failed query
  // must throw, not pass for ordinal 0.
  zeHostInjectFault("zeDeviceGetCommandQueueGroupProperties", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_THROW(find_compute_queue_ordinal(state_->device, properties), core::general_error);
}

TEST_F(CompiledGraph, InitializationFollowsTheVersionAndTheStages) {
  struct row {
    uint32_t version, stages;
    int direct, command_list;
  };
  for (const row& r : std::vector<row>{{make_version(1, 7), 3, 0, 1},
                                       {make_version(1, 8), 0, 0, 0},
                                       {make_version(1, 8), 1, 0, 1},
                                       {make_version(1, 8), 2, 1, 0},
                                       {make_version(1, 8), 3, 1, 1}}) {
    // The expected counts are per row, so they rely on make starting the counts over: the first
    // row ends with one pfnAppendGraphInitialize call and the second expects none.
    auto w = make(r.version);
    fake::current().init_stages = r.stages;
    initialize_graph(*w, fake::graph_token());
    EXPECT_EQ(fake::current().calls["pfnGraphInitialize"], r.direct) << r.version << " " << r.stages;
    EXPECT_EQ(fake::current().calls["pfnAppendGraphInitialize"], r.command_list)
        << r.version << " " << r.stages;
    EXPECT_EQ(fake::current().calls["pfnGetProperties2"], r.version >= make_version(1, 8) ? 1 : 0);
  }
}

TEST_F(CompiledGraph, FailedInitializationCallsAreNotSuccess) {
  auto w = make(make_version(1, 8));
  // Stage value 2 selects the direct call alone, so the exception can only come from its failure.
  fake::current().init_stages = 2;
  fake::current().failures["pfnGraphInitialize"] = ZE_RESULT_ERROR_DEVICE_LOST;
  EXPECT_THROW(initialize_graph(*w, fake::graph_token()), core::general_error);
  // A failed stage query falls back to the command list.
  w = make(make_version(1, 8));
  fake::current().failures["pfnGetProperties2"] = ZE_RESULT_ERROR_UNKNOWN;
  initialize_graph(*w, fake::graph_token());
  EXPECT_EQ(fake::current().calls["pfnAppendGraphInitialize"], 1);
  EXPECT_EQ(fake::current().calls["pfnGraphInitialize"], 0);
}

TEST_F(CompiledGraph, DriverGraphInitializesAtOnceOrLater) {
  auto w = make(make_version(1, 9));
  {
    // The inner scope ends this graph's life before the pfnDestroy count is read; the graph owns
    // the handle and destroys it once.
    driver_compiled_graph graph(w, state_, fake::graph_token(), {}, eager(), {});
    ASSERT_EQ(graph.input_records.size(), 1u);
    ASSERT_EQ(graph.output_records.size(), 1u);
    EXPECT_EQ(graph.output_records[0].index, 1u);
    EXPECT_NE(graph.queue, nullptr);
  }
  EXPECT_EQ(fake::current().calls["pfnDestroy"], 1);
  // With deferred initialization the constructor leaves the records and the queue empty until
  // initialize is called.
  driver_compiled_graph later(w, state_, fake::graph_token(), {}, deferred(), {});
  EXPECT_TRUE(later.input_records.empty());
  EXPECT_EQ(later.queue, nullptr);
  compiled_graph_options bad = eager();
  // 5 lies outside the 0 to 2 that the priority conversion accepts.
  bad.model_priority = 5;
  EXPECT_THROW(later.initialize(bad), core::general_error);
  // The null wrapper is refused by the constructor itself, even though initialization is deferred.
  EXPECT_THROW(driver_compiled_graph(nullptr, state_, fake::graph_token(), {}, deferred(), {}),
               core::general_error);
}

TEST_F(CompiledGraph, ImportedBlobIsReleasedOnlyWhenAllowed) {
  auto w = make(make_version(1, 9));
  fake::current().init_stages = 2;
  driver_compiled_graph released(w, state_, fake::graph_token(), {}, eager(), std::vector<uint8_t>{9, 9});
  EXPECT_TRUE(released.blob_released());
  EXPECT_TRUE(released.blob.empty());
  // Both exports write to this stream. The exact comparison further down also shows that the
  // refused export left no bytes in it.
  std::ostringstream out;
  EXPECT_THROW(released.export_blob(out), core::general_error);

  compiled_graph_options keep = eager();
  keep.keep_imported_blob = true;
  driver_compiled_graph kept(w, state_, fake::graph_token(), {}, keep, std::vector<uint8_t>{9, 9});
  EXPECT_FALSE(kept.blob_released());
  kept.export_blob(out);
  // The exported bytes are the fake driver's five, not the imported {9, 9}: a driver graph exports
  // what the driver returns, even while it keeps the imported blob.
  EXPECT_EQ(out.str(), std::string("\x01\x02\x03\x04\x05", 5));

  // A compiled graph without a blob never releases anything.
  driver_compiled_graph compiled(w, state_, fake::graph_token(), {}, eager(), {});
  EXPECT_FALSE(compiled.blob_released());
  EXPECT_THROW(compiled.process_profiling({}, ""), core::general_error);
}

// With null handles, even the eager options construct a graph without throwing, but it has no
// records and refuses arguments. Export still works, because here the bytes come from the blob the
// graph holds.
TEST_F(CompiledGraph, PluginGraphWithoutADevice) {
  plugin_compiled_graph graph(nullptr, {}, nullptr, nullptr, {}, std::vector<uint8_t>{4, 5, 6}, eager());
  EXPECT_TRUE(graph.input_records.empty());
  EXPECT_THROW(graph.set_argument_value(0, nullptr), core::general_error);
  std::ostringstream out;
  graph.export_blob(out);
  EXPECT_EQ(out.str(), std::string("\x04\x05\x06", 3));
}

// One f32 input feeds one operation and one result. The tests look for these names: "in" in the
// build flags, "tiny" in the metadata.
std::shared_ptr<graph::model> tiny_model() {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
  p->set_given_name("in");
  auto op =
      std::make_shared<inferium::testing::attribute_free_op>(graph::output_port_list{p->output_port(0)}, 1);
  op->set_given_name("add");
  return graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p},
                                                    "tiny");
}

TEST_F(CompiledGraph, DriverAdapterCompilesAndQueries) {
  make(make_version(1, 9));
  driver_compiler_adapter adapter(state_);
  // The output is renamed to "add", the name of the model's operation. The metadata names checked
  // below are read back from these arguments.
  fake::current().arguments = {{"in", 0, 1, {1, 4}, {"in"}, {1, 4}}, {"add", 1, 1, {1, 4}, {"add"}, {1, 4}}};
  compile_settings settings;
  settings.graph.option_text = "A=\"1\"";
  auto graph = adapter.compile(tiny_model(), settings);
  EXPECT_EQ(graph->metadata.name, "tiny");
  ASSERT_EQ(graph->metadata.inputs.size(), 1u);
  EXPECT_EQ(graph->metadata.inputs[0].name, "in");
  EXPECT_EQ(graph->metadata.outputs[0].name, "add");
  // The graph holds a weak reference to itself, which the adapter must set to the very pointer it
  // returns.
  EXPECT_EQ(graph->self.lock(), graph);
  // Precisions are keyed here by the input's position, 0; for a compiler below 5.9 the key is the
  // input's name.
  EXPECT_THAT(fake::current().last_build_flags, HasSubstr("--inputs_precisions=\"0:FP32\""));
  EXPECT_THAT(fake::current().last_build_flags, HasSubstr(" --config A=\"1\""));
  EXPECT_EQ(fake::current().last_graph_flags, 0u);
  // Only this setting differs from the first compile, so it alone turns the creation flags from 0
  // to 1.
  settings.program_creation_flag = true;
  adapter.compile(tiny_model(), settings);
  EXPECT_EQ(fake::current().last_graph_flags, 1u);

  const auto layers = adapter.query(tiny_model(), settings);
  EXPECT_EQ(layers, (std::map<std::string, std::string>{{"a", "ACC"}, {"b", "ACC"}}));
  EXPECT_THROW(adapter.compile(nullptr, settings), core::general_error);

  auto imported = adapter.parse(std::vector<uint8_t>{1, 2}, settings);
  EXPECT_EQ(std::vector<uint8_t>(imported->blob.data(), imported->blob.data() + imported->blob.size()),
            (std::vector<uint8_t>{1, 2}));
}

TEST_F(CompiledGraph, DriverAdapterNamesInputsBelowCompiler59AndReportsFailures) {
  make(make_version(1, 9));
  // The version is set before the adapter exists, because the adapter's constructor queries the
  // graph properties.
  fake::current().compiler_version = {5, 8};
  driver_compiler_adapter adapter(state_);
  compile_settings settings;
  adapter.compile(tiny_model(), settings);
  EXPECT_THAT(fake::current().last_build_flags, HasSubstr("--inputs_precisions=\"in:FP32\""));
  fake::current().failures["pfnCreate2"] = ZE_RESULT_ERROR_INVALID_ARGUMENT;
  try {
    adapter.compile(tiny_model(), settings);
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it. The
    // message must name the driver function that failed.
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnCreate2"));
  }
  make(make_version(1, 9));
  // This failure has to surface while the adapter is being constructed, before any compile.
  fake::current().failures["pfnDeviceGetGraphProperties"] = ZE_RESULT_ERROR_UNINITIALIZED;
  try {
    driver_compiler_adapter failing(state_);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnDeviceGetGraphProperties"));
  }
}

}  // namespace
}  // namespace inferium::level_zero
