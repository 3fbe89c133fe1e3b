// The execution graph over the device plugin "ACC" and three test devices A, B and C: placement
// along the device list, overrides, the configuration handed to the devices, the link tables,
// the preparation of step sub-models and the property getters.

#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/runtime_network.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/plugin/program_build/program_build_models.hpp"
#include "tests/runtime/test_devices.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::runtime {
namespace {

using plugin::build_testing::chain_model;
using testing::test_devices;

// x -> a -> b -> c -> out, one layer per op.
const char* three_layer_cache =
    "<layer_cache value=\"3\">\n"
    "  <layers>\n"
    "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>\n"
    "    <layer id=\"1\" value=\"1\"><input name=\"b\"/><output name=\"b\"/><op name=\"b\"/></layer>\n"
    "    <layer id=\"2\" value=\"1\"><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>\n"
    "  </layers>\n"
    "</layer_cache>\n";

// Returns the message of a std::exception thrown by the body, or an empty string when it throws
// nothing. Tests use this both to search a message and to check that there was no error. Other
// kinds of exception pass through to GoogleTest.
template <typename Body>
std::string error_text(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Each test gets its own dispatcher, with A, B and C registered on it and ACC as the plugin under
// test. Members are destroyed in reverse order, so the plugin and the dispatcher go before the
// cache folder and the fake backend.
class ExecutionGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state behind test_devices() is shared by the tests, so refusals and compile records of
    // an earlier one must be cleared before anything is compiled.
    test_devices().reset();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    testing::register_test_devices(*dispatcher_, {"A", "B", "C"});
    plugin_ = dispatcher_->get_or_create_plugin("ACC").plugin();
    ASSERT_NE(std::dynamic_pointer_cast<plugin::device_plugin>(plugin_), nullptr);
    cache_path_ = dir_ / "layers.xml";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before a compile reads the file.
    std::ofstream(cache_path_) << three_layer_cache;
  }

  // A compile of the three-layer chain with the given program options.
  execution_graph_ptr compile(std::map<std::string, std::string> options, bool three_steps = true) {
    core::property_map config;
    // The cache file cuts the chain into its three steps. Passing false leaves its path out, and
    // the test chooses the cut through its own options.
    if (three_steps)
      config[std::string(plugin::layer_cache_input_path_option::key)] = core::any_value(cache_path_);
    // The options are written last, by assignment, so a test may also replace the cache path set
    // above.
    for (const auto& [key, value] : options) config[key] = core::any_value(value);
    // The build cuts the model it is given, so every compile gets a fresh one.
    chain_ = chain_model();
    return execution_graph_construct(chain_.model, plugin_, config);
  }

  std::vector<std::string> step_devices(const execution_graph& graph) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < graph.steps.size(); ++i)
      names.push_back(step_compiled_device_name(graph, i));
    return names;
  }

  testing::scoped_fake_backend backend_{{"3720"}};
  testing::temp_directory dir_;
  std::string cache_path_;
  chain_model chain_;
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  std::shared_ptr<dispatcher::plugin_interface> plugin_;
};

using strings = std::vector<std::string>;

TEST_F(ExecutionGraph, ARefusingFirstDevicePlacesEveryStepOnTheNext) {
  test_devices().refusing = {"A"};
  const auto graph = compile({{"NEXG_DEVICES", "A,B"}});
  ASSERT_EQ(graph->steps.size(), 3u);
  EXPECT_EQ(graph->device_list, (strings{"A", "B"}));
  EXPECT_EQ(step_devices(*graph), (strings{"B", "B", "B"}));
  // The records contain the compiles that were accepted. A refused each of the three steps, yet
  // there are 3 records and not 6.
  const auto records = test_devices().records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_EQ(r.device, "B");
  for (const auto& step : graph->steps) EXPECT_TRUE(static_cast<bool>(step.compiled));
}

TEST_F(ExecutionGraph, WithoutRefusalsTheFirstDeviceTakesEveryStep) {
  const auto graph = compile({{"NEXG_DEVICES", "A,B"}});
  EXPECT_EQ(step_devices(*graph), (strings{"A", "A", "A"}));
}

TEST_F(ExecutionGraph, ThePluginsOwnDevicesTakeItsPrefixedEntries) {
  // The plugin's platform option is not among the properties a device lists, so filtering would
  // drop it; a device of the plugin's own name takes it as given, another device does not.
  const auto graph = compile({{"NEXG_DEVICES", "A,ACC"}, {"ACC_PLATFORM", "3720"}});
  ASSERT_EQ(graph->device_configs.count("ACC"), 1u);
  ASSERT_EQ(graph->device_configs.at("ACC").count("ACC_PLATFORM"), 1u);
  EXPECT_EQ(core::any_as_string(graph->device_configs.at("ACC").at("ACC_PLATFORM")), "3720");
  EXPECT_EQ(graph->device_configs.at("A").count("ACC_PLATFORM"), 0u);
}

TEST_F(ExecutionGraph, OverridesAreHonoured) {
  struct override_case {
    std::string text;
    strings devices;
  };
  // Each piece is a step index, or "last", and a device. In "1:C,2:B" step 0 keeps A, step 1 goes
  // to C and step 2 to B. With "0:B" the later steps still start at A, so an override moves its
  // own step alone.
  const override_case cases[] = {
      {"0:B", {"B", "A", "A"}},    {"1:C,2:B", {"A", "C", "B"}},
      {"last:C", {"A", "A", "C"}}, {"0:C,0:B", {"B", "A", "A"}},  // the later piece wins
      {"1:GFX9", {"A", "A", "A"}},                                // not in the list: a warning only
  };
  for (const auto& c : cases) {
    // The reset inside the loop keeps the records of one case out of the next.
    test_devices().reset();
    const auto graph = compile({{"NEXG_DEVICES", "A,B,C"}, {"NEXG_STEP_DEVICE_ASG", c.text}});
    EXPECT_EQ(step_devices(*graph), c.devices) << c.text;
  }
}

TEST_F(ExecutionGraph, AnOverrideIsHonouredAlsoWhenTheDeviceRefusesNothingEarlier) {
  test_devices().refusing = {"A"};
  // Step 0 begins at B because of the override, while steps 1 and 2 begin at A, are refused there
  // and move on to B. Both ways must end at the same device.
  const auto graph = compile({{"NEXG_DEVICES", "A,B"}, {"NEXG_STEP_DEVICE_ASG", "0:B"}});
  EXPECT_EQ(step_devices(*graph), (strings{"B", "B", "B"}));
}

TEST_F(ExecutionGraph, NoDeviceLeftFailsNamingTheModelAndTheList) {
  // With each listed device refusing, placement runs off the end of the list. The message has to
  // quote the list as it was given, because that is what a user can correct.
  test_devices().refusing = {"A", "B"};
  const std::string text = error_text([&] { compile({{"NEXG_DEVICES", "A,B"}}); });
  EXPECT_NE(text.find("No device compiled the sub-model"), std::string::npos) << text;
  EXPECT_NE(text.find("'A,B'"), std::string::npos) << text;
  const std::string empty = error_text([&] { compile({{"NEXG_DEVICES", ""}}); });
  EXPECT_NE(empty.find("No device compiled the sub-model"), std::string::npos) << empty;
}

TEST_F(ExecutionGraph, AMalformedOverridePieceIsAnError) {
  const std::string text = error_text([&] {
    // "0B" has no colon, so it cannot be split into step and device. Unlike a device that is
    // missing from the list, this is not passed over with a warning.
    compile({{"NEXG_DEVICES", "A"}, {"NEXG_STEP_DEVICE_ASG", "0B"}});
  });
  EXPECT_FALSE(text.empty());
}

TEST_F(ExecutionGraph, TheOwnDeviceDoesNotStopThePlacement) {
  // The own device's compile is refused (its compile is not available here), so the steps go on.
  const auto graph = compile({{"NEXG_DEVICES", "ACC,B"}});
  EXPECT_EQ(step_devices(*graph), (strings{"B", "B", "B"}));
}

TEST_F(ExecutionGraph, ParallelCompilesPlaceTheSameWay) {
  test_devices().refusing = {"A"};
  const auto graph =
      compile({{"NEXG_DEVICES", "A,B,C"}, {"NEXG_PARALLEL_BUILD_S", "YES"}, {"NEXG_STEP_DEVICE_ASG", "2:C"}});
  EXPECT_EQ(step_devices(*graph), (strings{"B", "B", "C"}));
  // Only the number of records is checked, since compiles that run in parallel may finish in any
  // order.
  EXPECT_EQ(test_devices().records().size(), 3u);
}

TEST_F(ExecutionGraph, DevicesGetTheConfigurationTextAndTheStepFlag) {
  test_devices().listing_step_flag = {"B"};
  // The override puts step 0 on B and leaves the others on A, so both branches below are reached.
  // The configuration text goes to both devices, but the step flag goes only to B, which lists it.
  compile({{"NEXG_DEVICES", "A,B"}, {"NEXG_STEP_CONF", "mode=1"}, {"NEXG_STEP_DEVICE_ASG", "0:B"}});
  for (const auto& r : test_devices().records()) {
    EXPECT_EQ(r.config.at(device_config_text_key).as_string(), "mode=1") << r.device;
    if (r.device == "B") {
      EXPECT_TRUE(r.config.at(program_step_flag_key).as<bool>());
    } else {
      EXPECT_EQ(r.config.count(program_step_flag_key), 0u);
    }
  }
}

TEST_F(ExecutionGraph, EachDeviceGetsTheForwardedEntriesItAccepts) {
  test_devices().accepted_keys = {{"A", {"FIRST_KEY"}}, {"B", {"FIRST_KEY", "SECOND_KEY"}}};
  // One override per step spreads the steps over the three devices, which gives one record for
  // each filter. UNKNOWN_KEY is accepted by none of them and must appear nowhere.
  const auto graph = compile({{"NEXG_DEVICES", "A,B,C"},
                              {"NEXG_STEP_DEVICE_ASG", "0:A,1:B,2:C"},
                              {"FIRST_KEY", "one"},
                              {"SECOND_KEY", "two"},
                              {"UNKNOWN_KEY", "three"}});
  ASSERT_EQ(step_devices(*graph), (strings{"A", "B", "C"}));
  const std::map<std::string, std::set<std::string>> expected{
      {"A", {"FIRST_KEY"}}, {"B", {"FIRST_KEY", "SECOND_KEY"}}, {"C", {}}};
  for (const auto& r : test_devices().records()) {
    SCOPED_TRACE(r.device);
    std::set<std::string> forwarded;
    for (const auto& [key, value] : r.config) {
      // Devices also receive entries that the graph adds itself, so just the keys of this test,
      // those containing "_KEY", are compared.
      if (key.find("_KEY") != std::string::npos) forwarded.insert(key);
    }
    EXPECT_EQ(forwarded, expected.at(r.device));
    if (r.config.count("FIRST_KEY") != 0) {
      EXPECT_EQ(r.config.at("FIRST_KEY").as_string(), "one");
    }
  }
}

TEST_F(ExecutionGraph, ASingleStepAsksForNoListAndGetsNoStepFlag) {
  test_devices().listing_step_flag = {"B"};
  // B lists the step flag here as in the test above, so its absence is due to the single step and
  // not to the filter. The last argument drops the cache file that would cut the model into three.
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_LAYER_GROUP_MDE", "NONE"}}, false);
  ASSERT_EQ(graph->steps.size(), 1u);
  const auto records = test_devices().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].config.count(program_step_flag_key), 0u);
}

TEST_F(ExecutionGraph, TheLinkTablesFollowTheProgram) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  // A link is a pair of step index and port. Model input 0 is read by step 0 at port 0, and model
  // output 0 comes from step 2 at port 0.
  EXPECT_EQ(graph->input_links, (std::vector<u64_pair>{{0, 0}}));
  EXPECT_EQ(graph->output_links, (std::vector<u64_pair>{{2, 0}}));
  EXPECT_TRUE(graph->extra_input_links.empty());
  // Three steps in a chain have two links between them: a to b and b to c.
  EXPECT_EQ(graph->step_links.size(), 2u);
  EXPECT_EQ(graph->steps[1].model->name(), graph->model_name + "_1");
}

TEST_F(ExecutionGraph, ConfigKeysWithTheMarkerAnywhereAreProgramOptions) {
  // "XNEXG" has the marker after its first letter and still counts as a program option; "NEX"
  // lacks the last letter of the marker and is forwarded.
  core::property_map config{{"NEXG_DEVICES", core::any_value("B")},
                            {"XNEXG", core::any_value("1")},
                            {"NEX", core::any_value("2")},
                            {"OTHER", core::any_value("3")}};
  // "OTHER" is already in the target map with another value. The split must not overwrite it, so
  // "kept" remains and "3" is dropped; the map ends with "OTHER" and "NEX".
  core::property_map forwarded{{"OTHER", core::any_value("kept")}};
  core::property_map options;
  split_config_by_marker(config, forwarded, options);
  EXPECT_EQ(options.size(), 2u);
  EXPECT_EQ(options.count("XNEXG"), 1u);
  EXPECT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded.at("OTHER").as_string(), "kept");
  EXPECT_EQ(forwarded.count("NEX"), 1u);
}

TEST_F(ExecutionGraph, AnUnknownProgramOptionFailsTheCompile) {
  // A key with the marker that matches no registered option is an error, while an unknown key
  // without the marker is merely left out of the device configurations.
  EXPECT_FALSE(error_text([&] { compile({{"NEXG_NO_SUCH_OPTION", "1"}}); }).empty());
}

TEST_F(ExecutionGraph, ThePropertyGettersAnswerTheOptions) {
  const auto graph = compile({{"NEXG_DEVICES", "B,C"},
                              {"NEXG_PARALLEL_BUILD_S", "YES"},
                              {"NEXG_REF_TOLERA", "0.25"},
                              {"NEXG_SG_RESH_VAL_", "64"},
                              {"NEXG_SHARED_CACHE", "key-1"}});
  const auto& table = graph->property_table;
  // A table entry is a callable that reads the value when it is called, hence the second pair of
  // parentheses.
  EXPECT_EQ(table.at("NEXG_DEVICES")().as_string(), "B,C");
  EXPECT_TRUE(table.at("NEXG_PARALLEL_BUILD_S")().as<bool>());
  // This option and the layer grouping below were not given, so their getters must answer the
  // defaults.
  EXPECT_FALSE(table.at("NEXG_ALT_NETWORK_")().as<bool>());
  EXPECT_EQ(table.at("NEXG_REF_TOLERA")().as<double>(), 0.25);
  EXPECT_EQ(table.at("NEXG_SG_RESH_VAL_")().as<std::uint64_t>(), 64u);
  EXPECT_EQ(table.at("NEXG_SHARED_CACHE")().as_string(), "key-1");
  EXPECT_EQ(table.at("NEXG_LAYER_GROUP_MDE")().as_string(), "REP");
  // The graph reports the name of its plugin even though its steps run on B; the device of a step
  // has to be asked for separately.
  EXPECT_EQ(table.at(graph_device_name_property)().as_string(), "ACC");
  EXPECT_EQ(graph_step_device_name(*graph, 0), "B");
  EXPECT_EQ(table.at(graph_model_name_property)().as_string(), graph->model_name);
  EXPECT_FALSE(table.at(graph_extra_flag_property)().as<bool>());
  EXPECT_EQ(table.at(graph_optimal_requests_property)().as<std::int32_t>(), 1);
  // The list of supported names must cover the entire table, so an entry added to one without the
  // other fails here.
  EXPECT_EQ(core::any_as_property_name_list(table.at(graph_supported_properties_property)()).size(),
            table.size());
  // This property is not an answer of the graph itself: it must agree with what the plugin says at
  // the same moment.
  EXPECT_EQ(table.at("PERFORMANCE_GOAL")().as_string(),
            plugin_->get_property("PERFORMANCE_GOAL", {}).as_string());
}

TEST_F(ExecutionGraph, TheConstructionPreBuildSweepsRunBeforeTheBuild) {
  // Both construction sweeps run over the model before the build; this model has nothing for them.
  EXPECT_NE(compile({{"NEXG_DEVICES", "B"}, {"NEXG_PRE_SWEEP", "YES"}}), nullptr);
  // The error text is compared, and not just the absence of an exception, so a failure prints the
  // message of what went wrong.
  EXPECT_EQ(error_text([&] {
              compile({{"NEXG_DEVICES", "B"}, {"NEXG_CH_A", "YES"}, {"NEXG_PRE_BUILD_STAGE", "YES"}});
            }),
            "");
}

TEST_F(ExecutionGraph, RequestsAreRuntimeNetworks) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  EXPECT_NE(create_infer_request(*graph), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<runtime_network>(graph->create_sync_infer_request()), nullptr);
  EXPECT_NE(create_async_infer_request(*graph), nullptr);
  // The unchunked chain qualifies for the alternative network. The test with a chunked owner
  // further down covers the refusal.
  EXPECT_TRUE(alt_network_eligible(*graph));
}

// Sub-model preparation.
std::shared_ptr<graph::model> two_port_model(std::size_t result_names) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto r = graph::make_result_node(x->output_port(0));
  graph::tensor_name_set names;
  for (std::size_t k = 0; k < result_names; ++k) names.insert("n" + std::to_string(k));
  // The result reads this very port, so the names show up both at the model's input and at its
  // output. With a count of 2 they are "n0" and "n1".
  x->output_port(0).set_names(names);
  return graph::model::construct_results_parameters({r}, {x}, "prep");
}

TEST_F(ExecutionGraph, NameSetsOfMoreThanThirtyTwoNamesAreCleared) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  // The limit is inclusive: 32 names stay as they are, and at 33 the whole set is emptied instead
  // of being cut down to 32.
  for (std::size_t count : {std::size_t{32}, std::size_t{33}}) {
    auto m = two_port_model(count);
    clear_long_output_name_sets(*graph, m);
    EXPECT_EQ(m->output(0).names().size(), count == 32 ? 32u : 0u) << count;
  }
  EXPECT_NE(error_text([&] { clear_long_output_name_sets(*graph, nullptr); }).find("No sub-model"),
            std::string::npos);
}

TEST_F(ExecutionGraph, UnnamedPortsGetGeneratedNames) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  // With no names at all, the input gets the parameter prefix followed by its index, here "0".
  auto m = two_port_model(0);
  name_unnamed_ports(*graph, m);
  EXPECT_EQ(m->input(0).names(), graph::tensor_name_set{std::string(unnamed_parameter_prefix) + "0"});
  // Ports that already have names must keep exactly those, since other code may look tensors up by
  // them.
  auto named = two_port_model(2);
  name_unnamed_ports(*graph, named);
  EXPECT_EQ(named->output(0).names().size(), 2u);
  EXPECT_EQ(std::string(unnamed_parameter_prefix).size(), 15u);
  EXPECT_EQ(std::string(unnamed_result_prefix).size(), 16u);
  EXPECT_NE(error_text([&] { name_unnamed_ports(*graph, nullptr); }).find("No sub-model"), std::string::npos);
}

TEST_F(ExecutionGraph, LinksOfStepsAndTheOutputCheck) {
  auto graph = compile({{"NEXG_DEVICES", "B"}});
  // Model input 0 read by three steps: the first keeps it, the others are extra links in order.
  graph->input_links.assign(1, no_link);
  graph->extra_input_links.clear();
  plugin::program_step step;
  step.parameters = {chain_.model->parameters()[0]};
  // The indices 4 to 6 are past the three real steps on purpose: recording just stores the number
  // it is given. Step 4 finds the slot free and takes it; steps 5 and 6 are appended under the
  // same model input.
  for (std::uint64_t i : {4u, 5u, 6u}) record_step_input_links(*graph, i, step, chain_.model->parameters());
  EXPECT_EQ(graph->input_links[0], (u64_pair{4, 0}));
  EXPECT_EQ(graph->extra_input_links.at(0), (std::vector<u64_pair>{{5, 0}, {6, 0}}));
  // An output listed by two steps keeps the later one.
  plugin::program_step producer;
  producer.results = {chain_.model->results()[0]};
  record_step_output_links(*graph, 7, producer, chain_.model->results());
  // Outputs follow the opposite rule from inputs: the second record replaces the first, so step 8
  // remains.
  record_step_output_links(*graph, 8, producer, chain_.model->results());
  EXPECT_EQ(graph->output_links[0], (u64_pair{8, 0}));
  plugin::program_step broken;
  // A null parameter has to be reported and not compared with the model's parameters, where it
  // would simply match nothing and lose a link.
  broken.parameters = {nullptr};
  EXPECT_NE(error_text([&] {
              record_step_input_links(*graph, 0, broken, chain_.model->parameters());
            }).find("empty parameter entry"),
            std::string::npos);
  // An output still marked no_link has no step that writes it, and the check must stop such a
  // graph before a request would read it.
  graph->output_links[0] = no_link;
  EXPECT_NE(error_text([&] { check_output_links(*graph); }).find("produced by no step"), std::string::npos);
}

TEST_F(ExecutionGraph, TheGraphsPluginMustBeTheDevicePlugin) {
  auto graph = compile({{"NEXG_DEVICES", "B"}});
  EXPECT_NO_THROW(graph_device_plugin(*graph));
  const auto other = dispatcher_->get_or_create_plugin("A").plugin();
  // The constructor accepts another plugin without complaint; the type is checked when the device
  // plugin is asked for.
  execution_graph foreign(chain_.model, other, nullptr, nullptr);
  EXPECT_NE(error_text([&] { graph_device_plugin(foreign); }).find("not the device plugin"),
            std::string::npos);
}

TEST_F(ExecutionGraph, OutputComparisonCompilesOnTheReferenceDevice) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "C"}});
  EXPECT_TRUE(static_cast<bool>(graph->output_comparator));
  EXPECT_EQ(graph->reference_device, "C");
  // Each of the three steps is compiled twice, on B to run and on C for comparison, so C has three
  // records.
  int on_c = 0;
  for (const auto& r : test_devices().records()) on_c += r.device == "C";
  EXPECT_EQ(on_c, 3);
  for (const auto& step : graph->steps) EXPECT_TRUE(static_cast<bool>(step.reference_compiled));
  // Without this reset the records of the first graph would add to the count. When the reference
  // device is the step's own device, no second compile is made: 3 records, not 6, and the
  // reference members stay empty.
  test_devices().reset();
  const auto same = compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "B"}});
  EXPECT_EQ(test_devices().records().size(), 3u);
  for (const auto& step : same->steps) EXPECT_FALSE(static_cast<bool>(step.reference_compiled));
  const auto off = compile({{"NEXG_DEVICES", "B"}});
  EXPECT_FALSE(static_cast<bool>(off->output_comparator));
}

TEST_F(ExecutionGraph, NamedStepsShareTheirFirstStepsSubModel) {
  auto graph = compile({{"NEXG_DEVICES", "B"}});
  auto p0 = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto p1 = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto sub = graph::model::construct_results_parameters(
      {graph::make_result_node(p0->output_port(0)), graph::make_result_node(p1->output_port(0))}, {p0, p1},
      "sub");
  plugin::device_program program;
  plugin::sub_model_record record;
  record.model = sub;
  // The sub-model has two inputs and one of them is a step input, so the weights start at index 1.
  // This is the weight_input_start expected below.
  record.step_input_count = 1;
  record.chunking = true;
  // The record names the sliced input by its node, and assembling turns that into an index: p1 is
  // the second parameter, so {p1, 2} becomes {1, 2}.
  record.sliced_inputs = {{p1, 2}};
  // A length of 10 in chunks of 4 gives 10 / 4 = 2 full chunks and a remainder of 10 - 2 * 4 = 2.
  record.full_length = 10;
  record.chunk_length = 4;
  record.output_axis = 1;
  program.sub_models["sub"] = record;
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                  std::vector<float>{1});
  plugin::program_step named;
  named.sub_model_name = "sub";
  named.constant_sources = {plugin::make_constant_source_expression(c)};
  named.constant_tensors = {core::tensor_handle()};
  named.work = 1.0f;
  plugin::program_step skipped;
  skipped.skip = true;
  skipped.work = 2.0f;
  skipped.size = 3;
  // Two steps share one sub-model name. The first becomes the owner and holds the model; the
  // second keeps just the owner's index, and its model stays null. The skipped step has neither
  // and carries only its work and size.
  program.steps = {named, named, skipped};
  assemble_execution_steps(*graph, program);
  ASSERT_EQ(graph->steps.size(), 3u);
  const auto& owner = graph->steps[0];
  EXPECT_EQ(owner.owner_index, std::optional<std::uint64_t>(0));
  EXPECT_EQ(owner.model, sub);
  ASSERT_TRUE(owner.chunking.has_value());
  EXPECT_EQ(owner.chunking->sliced_inputs, (std::vector<u64_pair>{{1, 2}}));
  EXPECT_EQ(owner.chunking->full_chunks, 2u);
  EXPECT_EQ(owner.chunking->remainder_length, 2u);
  EXPECT_EQ(owner.weight_input_start, 1u);
  EXPECT_EQ(owner.weight_on_device, std::vector<bool>{false});
  EXPECT_EQ(graph->steps[1].owner_index, std::optional<std::uint64_t>(0));
  EXPECT_EQ(graph->steps[1].model, nullptr);
  EXPECT_EQ(owning_step_index(*graph, 1), 0u);
  EXPECT_EQ(graph->steps[2].work, 2.0f);
  EXPECT_EQ(graph->steps[2].size, 3u);
  EXPECT_EQ(graph->steps[2].model, nullptr);
  EXPECT_FALSE(graph->steps[2].owner_index.has_value());
  EXPECT_FALSE(alt_network_eligible(*graph));        // a chunked owner
  EXPECT_TRUE(graph_select_step_device(*graph, 1));  // an instance is placed with its owner
  EXPECT_NE(error_text([&] { try_compile_step_on_device(*graph, 1, 0); }).find("instance"),
            std::string::npos);
  // Weight types against the compiled sub-model's inputs (weight 0 is input 1).
  graph->steps[0].device = 0;
  ASSERT_TRUE(graph_select_step_device(*graph, 0));
  auto f16 = core::tensor_handle_allocate(core::element_type_f16, {2}, core::make_default_allocator());
  auto f32 = core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator());
  // Weight 0 of this step lands on input 0 + 1, which is f32. An f16 tensor therefore differs and
  // an f32 tensor does not.
  graph->steps[1].weight_input_start = 1;
  graph->steps[1].weights = {f16};
  EXPECT_TRUE(weight_type_differs(*graph, 1, 0));
  EXPECT_TRUE(step_has_weight_type_mismatch(*graph, 1));
  graph->steps[1].weights = {f32};
  EXPECT_FALSE(step_has_weight_type_mismatch(*graph, 1));
  graph->steps[1].weights = {f16};
  // Input 1 is now the owner's gathered input, so the f16 weight that maps to it is no longer
  // counted as a difference.
  graph->steps[0].gathered_input = 1;
  EXPECT_FALSE(weight_type_differs(*graph, 1, 0));
  // Step 2 was skipped and has no owner, so there is no compiled sub-model to compare with.
  EXPECT_THROW(weight_type_differs(*graph, 2, 0), std::bad_optional_access);
  EXPECT_EQ(graph_step_device_name(*graph, 0), "B");
  // A name missing from the sub-model map, and a chunk length of 0.
  program.steps[0].sub_model_name = "missing";
  EXPECT_THROW(assemble_execution_steps(*graph, program), std::out_of_range);
  program.steps[0].sub_model_name = "sub";
  // The chunk count is full length divided by chunk length, so 0 must be caught before the
  // division. The valid name is put back first, or the missing name would fail again instead.
  program.sub_models["sub"].chunk_length = 0;
  EXPECT_NE(error_text([&] { assemble_execution_steps(*graph, program); }).find("chunk length of 0"),
            std::string::npos);
}

TEST_F(ExecutionGraph, TheCacheDeviceOptionNamesEveryStepsDeviceGroup) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_DEVICE_NAME_OVERRD", "CPU"}});
  // The override changes the name that is reported and the group of the constant cache, but not
  // the placement: the step is still compiled on B.
  EXPECT_EQ(graph_step_device_name(*graph, 1), "CPU");
  EXPECT_EQ(step_compiled_device_name(*graph, 1), "B");
  EXPECT_EQ(graph->constant_cache->own_group, "CPU");
}

TEST_F(ExecutionGraph, StepDumpNamesStayInTheWorkingFolder) {
  auto graph = compile({{"NEXG_DEVICES", "B"}});
  // An option has to be in the registry before it can be set by name, so the registration must
  // come before the options are applied.
  plugin::register_option<plugin::dump_step_models_option>(*graph->option_registry);
  graph->options.apply_string_map({{"NEXG_DUMP_STEP", "YES"}}, plugin::option_mode::compile_time);
  // Both names that end up in the file name contain path separators and "..", so written as they
  // are they would lead out of the working folder.
  graph->model_name = "../up/and/away";
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  plugin::device_program program;
  plugin::sub_model_record record;
  record.model =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x}, "s");
  program.sub_models["../name"] = record;
  plugin::program_step step;
  step.sub_model_name = "../name";
  program.steps = {step};
  testing::temp_directory work;
  const auto previous = std::filesystem::current_path();
  // The working folder lies one level inside the temporary one. A file that got out by one "../"
  // would still be found by the recursive search and fail the prefix check.
  std::filesystem::create_directory(work / "inner");
  std::filesystem::current_path(work / "inner");
  assemble_execution_steps(*graph, program);
  // The current path belongs to the whole process, so it is put back before the checks: an ASSERT
  // that ends the test would otherwise leave later tests in a folder that is removed.
  std::filesystem::current_path(previous);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path())) {
    if (entry.is_regular_file())
      written.push_back(std::filesystem::relative(entry.path(), work.path()).string());
  }
  std::sort(written.begin(), written.end());
  ASSERT_FALSE(written.empty());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  for (const auto& file : written) EXPECT_EQ(file.rfind("inner/", 0), 0u) << file;
  // The name is made of the model name, the step index and the sub-model name, with each slash
  // turned into an underscore: "../up/and/away", 0 and "../name" give ".._up_and_away_0_.._name".
  EXPECT_NE(std::find(written.begin(), written.end(), "inner/.._up_and_away_0_.._name.xml"), written.end());
}

TEST_F(ExecutionGraph, AnExcludedDeviceIsPassedOver) {
  std::string text = three_layer_cache;
  const std::string layer = "<layer id=\"1\" value=\"1\"";
  // The attribute is added to layer 1 alone, by writing the start of its tag again with the extra
  // text behind it.
  text.replace(text.find(layer), layer.size(), layer + " excluded=\"A,C\"");
  std::ofstream(cache_path_) << text;
  const auto graph = compile({{"NEXG_DEVICES", "A,B,C"}});
  // Step 1 passes over A and settles on B, while the steps around it are not affected and keep A.
  EXPECT_EQ(step_devices(*graph), (strings{"A", "B", "A"}));
  EXPECT_EQ(graph->steps[1].excluded_devices, (std::set<std::string>{"A", "C"}));
  // Placement only moves forward: from an override to C nothing is left for step 1.
  std::ofstream(cache_path_) << text;
  EXPECT_NE(error_text([&] {
              compile({{"NEXG_DEVICES", "A,B,C"}, {"NEXG_STEP_DEVICE_ASG", "1:C"}});
            }).find("No device compiled"),
            std::string::npos);
}

TEST_F(ExecutionGraph, TheOwnDeviceRefusesOnlySubModelsWithoutInputs) {
  auto graph = compile({{"NEXG_DEVICES", "B"}});
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                  std::vector<float>{1});
  auto lone =
      graph::model::construct_results_parameters({graph::make_result_node(c->output_port(0))}, {}, "lone");
  // The list and the model of step 0 are replaced by hand after the compile, and the device is set
  // back to 0 so that the search starts at ACC. The reset makes the records below count just what
  // follows.
  graph->device_list = {"ACC", "B"};
  graph->steps[0].model = lone;
  graph->steps[0].device = 0;
  test_devices().reset();
  // A failed attempt only reports false. Moving on to the next device is the work of the selection
  // that follows, which ends on B.
  EXPECT_FALSE(try_compile_step_on_device(*graph, 0, 0));
  EXPECT_TRUE(graph_select_step_device(*graph, 0));
  EXPECT_EQ(step_compiled_device_name(*graph, 0), "B");
  ASSERT_EQ(test_devices().records().size(), 1u);
  EXPECT_EQ(test_devices().records()[0].model_name, "lone");
  // A step never moves back to an earlier device.
  EXPECT_TRUE(graph_select_step_device(*graph, 0));
  EXPECT_EQ(graph->steps[0].device, 1u);
  // Index 2 equals the size of the list, which means that no device is left. Selecting then
  // returns false, while asking for the name of the compiled device is an error.
  graph->steps[0].device = 2;
  EXPECT_FALSE(graph_select_step_device(*graph, 0));
  EXPECT_NE(error_text([&] { step_compiled_device_name(*graph, 0); }).find("past the device list"),
            std::string::npos);
}

TEST_F(ExecutionGraph, StepMembersAreReadWhileARequestMovesTheStep) {
  auto graph = compile({{"NEXG_DEVICES", "A,B,C"}});
  // B and C alternate so that step 1 changes its device many times while the other thread keeps
  // reading its name. No device refuses here, so each index set below is kept.
  graph->device_list = {"A", "B", "C", "B", "C", "B", "C", "B", "C"};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const std::string name = step_compiled_device_name(*graph, 1);
      EXPECT_FALSE(name.empty());
    }
  });
  for (std::uint64_t p = 1; p < graph->device_list.size(); ++p) {
    {
      // The reader looks at the same member, so the write needs the lock. The inner block releases
      // it before the selection is called, because a std::mutex must not be locked again by the
      // thread that holds it.
      std::lock_guard<std::mutex> lock(graph->step_lock);
      graph->steps[1].device = p;
    }
    // This must stay an EXPECT: an ASSERT would leave the function before join(), and destroying a
    // thread that is still joinable ends the process.
    EXPECT_TRUE(graph_select_step_device(*graph, 1));
  }
  // The flag must be set before join(), since the reader loops until it sees it. The last index,
  // 8, names C, which is checked once no other thread is running.
  done = true;
  reader.join();
  EXPECT_EQ(step_compiled_device_name(*graph, 1), "C");
}

}  // namespace
}  // namespace inferium::runtime
