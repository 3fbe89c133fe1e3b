// The direct compile route of the device plugin: the execution graph it returns, the plugin's
// property table on it, the device its network reports, its owning plugin and its step links.
#include "inferium/runtime/execution_graph_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/model_compile.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/execution_graph_properties.hpp"
#include "inferium/runtime/runtime_network.hpp"
#include "tests/support/affine_test_model.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::testing {
namespace {

using runtime::execution_graph;

// GoogleTest builds a new fixture for each test, so source_ is a new affine model each time and no
// test sees the changes of another. Keeping dispatcher_ as a member holds it alive for the whole
// test body instead of ending it with SetUp.
class DirectRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    plugin_ =
        std::dynamic_pointer_cast<plugin::device_plugin>(dispatcher_->get_or_create_plugin("ACC").plugin());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use plugin_
    // without checking it for null again.
    ASSERT_TRUE(plugin_);
  }
  // The map is taken by value, so the two entries added here never reach the caller's map. The
  // check after the cast is an EXPECT because the ASSERT macros need a function that returns void;
  // a failed cast therefore comes back as null, and callers test the result before they
  // dereference it.
  std::shared_ptr<execution_graph> compile(core::property_map properties) {
    properties.emplace("NEXG_COMPILE", core::any_value("YES"));
    if (!properties.count("NEXG_DEVICES")) properties.emplace("NEXG_DEVICES", core::any_value("ACC"));
    auto graph = std::dynamic_pointer_cast<execution_graph>(plugin_->compile_model(source_, properties));
    EXPECT_TRUE(graph);
    return graph;
  }
  std::shared_ptr<graph::model> source_ = affine_model();
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  std::shared_ptr<plugin::device_plugin> plugin_;
};

TEST_F(DirectRoute, TheGraphRunsItsStepOnThisDeviceAndEqualsTheHandResult) {
  // Only the growth of the counter over this compile is compared, since its value at this point
  // also holds what was counted earlier in the process.
  const auto counted = plugin::model_counter_value();
  const auto nodes = source_->ordered_nodes().size();
  auto graph = compile({});
  ASSERT_TRUE(graph);
  // The route counts no model (the step's own compile on the device does) and leaves the caller's
  // model as it was.
  EXPECT_EQ(source_->ordered_nodes().size(), nodes);
  // With no steps the counter check would compare 0 with 0 and the device loop would check
  // nothing, so an empty step list has to stop the test here.
  ASSERT_FALSE(graph->steps.empty());
  EXPECT_EQ(plugin::model_counter_value() - counted, graph->steps.size());
  for (std::uint64_t i = 0; i < graph->steps.size(); ++i)
    EXPECT_EQ(runtime::step_compiled_device_name(*graph, i), "ACC");
  EXPECT_EQ(plugin::network_device_name(*graph), "ACC");
  EXPECT_EQ(plugin::graph_owning_plugin(*graph), plugin_);

  auto network = runtime::create_infer_request(*graph);
  // The model computes (x + {1, 2, 3, 4}) * y. By hand that gives (10 + 1) * 1 = 11, (-2 + 2) * 4
  // = 0, (0.5 + 3) * -2 = -7 and (3 + 4) * 0.25 = 1.75. All these values are exact in float, which
  // is why the comparison below needs no tolerance.
  const std::vector<float> x = {10, -2, 0.5f, 3}, y = {1, 4, -2, 0.25f};
  // The values are copied into the tensors the request hands out, found by the graph's own ports,
  // and this must happen before infer(). The 16 bytes are four floats of 4 bytes, so a change of
  // the input length has to change this count too.
  std::memcpy(core::tensor_handle_data(network->request_get_tensor(graph->inputs().at(0))), x.data(), 16);
  std::memcpy(core::tensor_handle_data(network->request_get_tensor(graph->inputs().at(1))), y.data(), 16);
  network->infer();
  const float* out = static_cast<const float*>(
      core::tensor_handle_data(network->request_get_tensor(graph->outputs().at(0))));
  const float c[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], (x[i] + c[i]) * y[i]) << i;
}

TEST_F(DirectRoute, ADeviceCompilerTextOrABadFlagStopsTheRoute) {
  // The message is searched for its own phrase, so that a compile failing for some unrelated
  // reason does not pass as this case. The later checks are looser: they accept any text other
  // than "no error".
  EXPECT_NE(error_of([&] {
              compile(text_map({{"DEV_CTEXT", ""}}));
            }).find("device compiler text"),
            std::string::npos);
  // This goes to the plugin directly, so the map holds the flag alone; compile() would add a
  // device list to it.
  core::property_map bad;
  bad.emplace("NEXG_COMPILE", core::any_value("MAYBE"));
  EXPECT_NE(error_of([&] { plugin_->compile_model(source_, bad); }), "no error");
  // A bad program option value ends the construction.
  EXPECT_NE(error_of([&] { compile(text_map({{"NEXG_REF_CHECK", "MAYBE"}})); }), "no error");
  // A plugin that no shared pointer holds cannot hand itself to the graph.
  plugin::device_plugin unshared;
  // The object lives on the stack, so no shared pointer owns it and shared_from_this() reports
  // that with std::bad_weak_ptr. The valid flag value makes sure the call gets as far as the
  // direct route.
  EXPECT_THROW(unshared.compile_model(source_, text_map({{"NEXG_COMPILE", "YES"}})), std::bad_weak_ptr);
}

TEST_F(DirectRoute, PropertyTableListsTheThirteenReadOnlyNamesAndReadsProgramOptions) {
  // The two entries take different ways: the first is a program option and is read back as a
  // number, the second is known to no table and comes back through the fallback to the given
  // properties.
  auto graph = compile(text_map({{"NEXG_REF_TOLERA", "0.5"}, {"KEPT_AS_GIVEN", "kept"}}));
  ASSERT_TRUE(graph);
  std::vector<std::string> expected = {"PROPERTIES_SUPPORTED",
                                       "DEVICE_NO",
                                       "BACKEND_SW",
                                       "NETWORK_NAME",
                                       "OPTIMAL_NUMBER_OF_INFER_REQUESTS",
                                       "PLUGIN_DEVICE_TAG",
                                       "QUIET_IMPORT_MODE",
                                       "PERFORMANCE_GOAL",
                                       "COMPILATION_PROFILE",
                                       "INFERENCE_REQUEST_COUNT_LIMIT",
                                       "INFERENCE_PRECISION_HINT",
                                       "DEDICATED_EXECUTOR",
                                       "QUEUE_PRIORITY"};
  // The names above are in no particular order while the listing comes sorted, and the vectors are
  // compared position by position. A new read-only name must be added above and also raises the 13
  // in the size check below.
  std::sort(expected.begin(), expected.end());
  const auto listed =
      core::any_as_property_name_list(plugin::graph_get_property(*graph, "PROPERTIES_SUPPORTED"));
  std::vector<std::string> names;
  for (const auto& entry : listed) {
    names.push_back(entry.name);
    // Attribute 0 marks a name as read-only. The writable entries counted further down carry a
    // mutability of 1 in the table instead.
    EXPECT_EQ(entry.attribute, 0u) << entry.name;
  }
  EXPECT_EQ(names, expected);

  // Rebuilding gives the same table; every program option is writable, though not listed.
  const auto table = plugin::graph_property_table(*graph);
  EXPECT_EQ(table.supported, graph->property_list);
  // Each writable entry must be a registered option, and the number of writable entries must equal
  // the number of options. As names are unique in both maps, the two checks together prove that
  // the sets are the same.
  std::size_t writable = 0;
  for (const auto& [name, entry] : table.properties) {
    if (entry.mutability == 1) {
      ++writable;
      EXPECT_TRUE(graph->option_registry->descriptors.count(name)) << name;
    }
  }
  EXPECT_EQ(writable, graph->option_registry->descriptors.size());
  // The sum holds only while no read-only name is also an option name, because the table has one
  // entry per name and an overlap would make it smaller. With 40 options, for example, it would
  // have 53 entries.
  EXPECT_EQ(table.properties.size(), graph->option_registry->descriptors.size() + 13);

  // The test passed no device list, so this value is the one compile() added.
  EXPECT_EQ(core::any_as_string(plugin::graph_get_property(*graph, "NEXG_DEVICES")), "ACC");
  EXPECT_DOUBLE_EQ(plugin::graph_get_property(*graph, "NEXG_REF_TOLERA").as<double>(), 0.5);
  // The flag went in as the text "YES" and is read back as a bool, so the option was parsed and
  // not merely stored.
  EXPECT_TRUE(core::any_as_bool(plugin::graph_get_property(*graph, "NEXG_COMPILE")));
  EXPECT_EQ(core::any_as_string(plugin::graph_get_property(*graph, "NETWORK_NAME")), "affine");
  EXPECT_EQ(core::any_as_string(plugin::graph_get_property(*graph, "PLUGIN_DEVICE_TAG")), "ACC");
  EXPECT_EQ(core::any_as_string(plugin::graph_get_property(*graph, "KEPT_AS_GIVEN")), "kept");
  // The fallback ends in an error that carries the requested name, which tells a misspelt property
  // from other failures.
  EXPECT_NE(
      error_of([&] { plugin::graph_get_property(*graph, "NO_SUCH_PROPERTY"); }).find("NO_SUCH_PROPERTY"),
      std::string::npos);
}

TEST_F(DirectRoute, TheDispatchersCompileHandsBackTheGraph) {
  const auto compiled = dispatcher_->compile_loaded_model(
      source_, "ACC", text_map({{"NEXG_COMPILE", "YES"}, {"NEXG_DEVICES", "ACC"}}));
  // The handle hides the concrete type. The cast shows that the dispatcher passed on the direct
  // route's graph and did not wrap it in another model.
  auto graph = std::dynamic_pointer_cast<execution_graph>(compiled.implementation());
  ASSERT_TRUE(graph);
  EXPECT_EQ(dispatcher::compiled_model_handle_inputs(compiled).size(), 2u);
  EXPECT_EQ(plugin::network_device_name(*graph), "ACC");
}

// Blob files (finished or partial) in a cache folder.
std::size_t cache_files(const std::string& folder) {
  // The iterator does not enter subfolders, so a blob stored deeper would not be counted. A folder
  // that does not exist makes it throw instead of giving 0.
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST_F(DirectRoute, WithACacheFolderBothRoutesCompileAndOnlyTheExportableModelIsStored) {
  struct route_case {
    const char* name;
    const char* direct;
    std::size_t stored;
  };
  // The last value is the number of files expected in the folder after each round: the compiled
  // model is exported once, while the graph of the direct route leaves nothing behind.
  const route_case cases[] = {{"compiled model", "NO", 1}, {"direct route", "YES", 0}};
  for (const route_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is made inside the loop so that each case starts empty. Shared between them, the
    // file stored by the first case would break the expected 0 of the second.
    const temp_directory folder;
    auto properties = text_map({{"NEXG_COMPILE", c.direct}, {"CACHE_DIR", folder.path().c_str()}});
    if (c.stored == 0) properties.emplace("NEXG_DEVICES", core::any_value("ACC"));
    // The second compile imports the stored blob or, with nothing stored, compiles again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      dispatcher::compiled_model_handle compiled;
      // The handle is declared before the macro because ASSERT_NO_THROW puts its statement in a
      // block of its own, and a handle declared there would be gone by the next line.
      ASSERT_NO_THROW(compiled = dispatcher_->compile_loaded_model(source_, "ACC", properties));
      // Checking in both rounds also shows that the second compile adds no second file: the count
      // stays 1 for the compiled model and 0 for the direct route.
      EXPECT_EQ(cache_files(folder.path()), c.stored);
      const auto request = dispatcher::compiled_model_handle_create_request(compiled);
      // The tensors wrap these vectors without copying them, so both must outlive the run. The
      // hand values come from (1 + 1) * -1 = -2, (2 + 2) * 0.5 = 2, (3 + 3) * 2 = 12 and (4 + 4) *
      // 8 = 64.
      std::vector<float> x = {1, 2, 3, 4}, y = {-1, 0.5f, 2, 8};
      dispatcher::infer_request_set_input_tensor(
          request, 0, core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, x.data()));
      dispatcher::infer_request_set_input_tensor(
          request, 1, core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, y.data()));
      dispatcher::infer_request_run(request);
      const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
      const float* values = static_cast<const float*>(core::tensor_handle_data(out));
      // (x + {1, 2, 3, 4}) * y by hand.
      const float expected[4] = {-2, 2, 12, 64};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    }
  }
}

// A request of the dispatcher's handle runs the graph's network: inputs set by index, the
// output read back equals the hand result.
TEST_F(DirectRoute, ADispatcherRequestOnTheGraphEqualsTheHandResult) {
  const auto compiled = dispatcher_->compile_loaded_model(
      source_, "ACC", text_map({{"NEXG_COMPILE", "YES"}, {"NEXG_DEVICES", "ACC"}}));
  const dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  std::vector<float> x = {1, 2, 3, 4}, y = {-1, 0.5f, 2, 8};
  dispatcher::infer_request_set_input_tensor(
      request, 0, core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, x.data()));
  dispatcher::infer_request_set_input_tensor(
      request, 1, core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, y.data()));
  // The second round sets no input again. It expects (0 + 1) * -1 = -1, (-5 + 2) * 0.5 = -1.5, (7
  // + 3) * 2 = 20 and (0.25 + 4) * 8 = 34, so results kept from the first round would fail.
  for (int round = 0; round < 2; ++round) {
    dispatcher::infer_request_run(request);
    ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 10000));
    const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
    const float* values = static_cast<const float*>(core::tensor_handle_data(out));
    const float c[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], (x[i] + c[i]) * y[i]) << round << " " << i;
    // The new list has as many values as the old one, so the vector keeps its storage and the
    // wrapped pointer stays valid. A longer list could reallocate and leave the tensor pointing at
    // freed memory.
    x = {0, -5, 7, 0.25f};  // the wrapped memory is read again on the next run
  }
}

TEST_F(DirectRoute, ABoolFlagTakesTheRouteAsATextDoes) {
  core::property_map properties;
  // The map is filled by hand because the flag has to arrive as a real bool and not as text.
  properties.emplace("NEXG_COMPILE", core::make_any_value(true));
  properties.emplace("NEXG_DEVICES", core::any_value("ACC"));
  EXPECT_TRUE(std::dynamic_pointer_cast<execution_graph>(plugin_->compile_model(source_, properties)));
}

// What the plugin's compile handed to the execution graph model maker.
struct maker_call {
  int calls = 0;
  std::shared_ptr<graph::model> model;
  std::shared_ptr<plugin::device_plugin> plugin;
  core::property_map properties;
};
// The registered maker is a plain function pointer that cannot carry state, so it records into
// this variable. The variable outlives the tests, so a test clears it before and after use.
maker_call recorded;

dispatcher::compiled_model_ptr recording_maker(const std::shared_ptr<graph::model>& model,
                                               const std::shared_ptr<plugin::device_plugin>& plugin,
                                               const core::property_map& properties) {
  // The right side is built completely before the assignment, so the new count is the old one plus
  // 1 while the other fields are replaced.
  recorded = {recorded.calls + 1, model, plugin, properties};
  return nullptr;
}

// Puts the runtime's maker back whatever the test did.
struct maker_restore {
  // A destructor also runs when an ASSERT leaves the test early; without it, later tests in the
  // same process would compile through the recording maker.
  ~maker_restore() { plugin::set_execution_graph_model_maker(kept); }
  plugin::execution_graph_model_maker kept;
};

// The plugin reaches the execution graph through the maker the runtime registered when the library
// loaded: it hands over a copy of the model, itself and the caller's properties; with no maker
// registered the route is a checked error, and the plugin compiles as before once it is back.
TEST_F(DirectRoute, TheRouteBuildsTheGraphThroughTheRegisteredMaker) {
  // Setting a maker returns the one it replaces, which is what the guard keeps. The two checks
  // below show that this was the runtime's builder, registered without any call from the test.
  const maker_restore restore{plugin::set_execution_graph_model_maker(&recording_maker)};
  ASSERT_NE(restore.kept, nullptr);
  EXPECT_EQ(restore.kept, &runtime::build_execution_graph_model);
  recorded = {};
  const auto properties = text_map({{"NEXG_COMPILE", "YES"}, {"KEPT_AS_GIVEN", "kept"}});
  // Null is what the recording maker returned, so the plugin passes the maker's result on
  // unchanged.
  EXPECT_EQ(plugin_->compile_model(source_, properties), nullptr);
  EXPECT_EQ(recorded.calls, 1);
  ASSERT_TRUE(recorded.model);
  // A different pointer with the same number of nodes shows a copy was handed over, so the maker
  // can change its model without touching the caller's.
  EXPECT_NE(recorded.model, source_);
  EXPECT_EQ(recorded.model->ordered_nodes().size(), source_->ordered_nodes().size());
  EXPECT_EQ(recorded.plugin, plugin_);
  EXPECT_EQ(map_text(recorded.properties), map_text(properties));
  // The compiled-model route does not use the maker.
  EXPECT_NO_THROW(plugin_->compile_model(source_, {}));
  EXPECT_EQ(recorded.calls, 1);
  // Clearing the record drops its shared pointers to the model copy and the plugin, which would
  // otherwise live on past this fixture.
  recorded = {};

  plugin::set_execution_graph_model_maker(nullptr);
  EXPECT_NE(error_of<core::check_failure_error>([&] {
              plugin_->compile_model(source_, properties);
            }).find("no execution graph builder is registered"),
            std::string::npos);
  // The guard acts only at the end of the test, but the compile below already needs the maker.
  // Setting the same one twice does no harm.
  plugin::set_execution_graph_model_maker(restore.kept);
  EXPECT_TRUE(compile({}));
}

TEST_F(DirectRoute, TheDeviceOverrideIsReportedWhateverTheSteps) {
  auto graph = compile(text_map({{"NEXG_DEVICE_NAME_OVERRD", "XYZ"}}));
  ASSERT_TRUE(graph);
  EXPECT_EQ(plugin::network_device_name(*graph), "XYZ");
}

TEST_F(DirectRoute, AGraphWithoutACompiledStepOnThisDeviceReportsTheFallback) {
  // The graph is put together by hand, without a compile, so the test alone decides the device
  // list and the state of the steps.
  execution_graph graph(source_, plugin_, nullptr, nullptr);
  graph.device_list = {"ACC", "GFX"};
  graph.steps.resize(2);
  graph.steps[0].device = 0;  // placed on this device but never compiled
  graph.steps[1].device = 2;  // past the list: no device
  EXPECT_EQ(plugin::network_device_name(graph), std::string(plugin::graph_fallback_device_name));
}

TEST_F(DirectRoute, OwningPluginMustBeTheDevicePlugin) {
  const auto other = dispatcher_->get_or_create_plugin("GFX").plugin();
  ASSERT_TRUE(other);
  execution_graph foreign(source_, other, nullptr, nullptr);
  EXPECT_THROW(plugin::graph_owning_plugin(foreign), core::check_failure_error);
}

TEST_F(DirectRoute, StepLinksCompareTheOwnersGatheredInputWithTheShiftedIndex) {
  // A step i links to weight b when b plus weight_input_start of step i equals the gathered input
  // of the owner of step i. Step 0 is owned by step 1, whose gathered input is 5, and starts at 2:
  // b = 3 gives 5 and links, b = 5 gives 7 and does not.
  execution_graph graph(source_, plugin_, nullptr, nullptr);
  graph.steps.resize(5);
  graph.steps[0].owner_index = 1;
  graph.steps[0].weight_input_start = 2;
  graph.steps[1].owner_index = 1;
  graph.steps[1].gathered_input = 5;
  graph.steps[2].owner_index = 2;  // owns itself, gathers nothing
  graph.steps[4].owner_index = 9;  // names no step
  struct row {
    std::uint64_t a, b;
    bool linked;
  };
  // Step 1 owns itself with a start of 0, so b = 5 links directly. The rows for step 2 cover an
  // owner that gathers nothing: neither 0 nor the largest index may be mistaken for the absent
  // value.
  for (const auto& r : {row{0, 3, true}, row{0, 5, false}, row{1, 5, true}, row{1, 3, false},
                        row{2, 0, false}, row{2, ~std::uint64_t{0}, false}}) {
    EXPECT_EQ(plugin::step_links_to(graph, r.a, r.b), r.linked) << r.a << " -> " << r.b;
  }
  // Three ways to fail are kept apart: step 3 has no owner set, step 4 names owner 9 where there
  // are five steps, and 5 is itself past the last step.
  EXPECT_THROW(plugin::step_links_to(graph, 3, 0), std::bad_optional_access);
  EXPECT_THROW(plugin::step_links_to(graph, 4, 0), std::out_of_range);
  EXPECT_THROW(plugin::step_links_to(graph, 5, 0), std::out_of_range);
}

TEST(ExecutionGraphRecords, UnsupportedOperationAndTypeRecord) {
  EXPECT_THROW(plugin::graph_unsupported_operation(), core::fixed_context_error);
  const auto& record = plugin::graph_type_info();
  // Equal addresses mean that there is one record for the type, not a new one per call.
  EXPECT_EQ(&record, &plugin::graph_type_info());
  EXPECT_STREQ(record.name, "execution_graph");
  EXPECT_NE(record.hash.load(), 0u);
  // The record stores its hash, so the expected value is computed from a second record with the
  // same name, version and parent. This keeps a hash number out of the test.
  const core::type_info_record fresh(record.name, record.version, record.parent);
  EXPECT_EQ(record.hash.load(), fresh.compute_hash());
}

}  // namespace
}  // namespace inferium::testing
