/*
 * Tests the plugin's property interface and its entry points for models and contexts, mostly over
 * a fake backend whose device names each test picks. A read lays its arguments over a copy of the
 * stored options and then answers from those options, from a device or by computing the value; a
 * write checks the names first, applies the values, records their texts and passes the options on
 * to the catalog and its devices. The log level is the exception, since it belongs to a
 * process-wide logger and changes even when the call fails later. The last part tests the shared
 * helper routines directly. A plugin has to be made while its fake backend is in scope.
 */
#include "inferium/plugin/device_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/gfx/second_device_plugin.hpp"
#include "inferium/host/executor/stream_count_value.hpp"
#include "inferium/plugin/plugin_property_names.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/scoped_env_variable.hpp"

namespace inferium::testing {
namespace {

using plugin::device_plugin;

// The entries listed whatever the devices, written out from the property table by hand.
const std::vector<std::string>& always_listed() {
  // The order here does not matter, because the test sorts a copy before comparing. There are 30
  // names; a device with all features adds five more, so 35 are listed for it.
  static const std::vector<std::string> names = {"PROPERTIES_SUPPORTED",
                                                 "BACKEND_SW",
                                                 "PERFORMANCE_GOAL",
                                                 "COMPILATION_PROFILE",
                                                 "INFERENCE_REQUEST_COUNT_LIMIT",
                                                 "INFERENCE_PRECISION_HINT",
                                                 "DEDICATED_EXECUTOR",
                                                 "LOG_LEVEL",
                                                 "DEV_CTEXT",
                                                 "DEVICE_NO",
                                                 "COMPILATION_NUM_THREADS",
                                                 "DEVICES_AVAILABLE",
                                                 "DEVICE_CAPABILITY_SUMMARY",
                                                 "OPTIMAL_NUMBER_OF_INFER_REQUESTS",
                                                 "RANGE_FOR_ASYNC_INFER_REQUESTS",
                                                 "RANGE_FOR_STREAMS",
                                                 "NUM_STREAMS",
                                                 "DEVICE_UUID",
                                                 "QUEUE_PRIORITY",
                                                 "DEVICE_PCI_INFO",
                                                 "DEVICE_GOPS",
                                                 "DEVICE_TYPE",
                                                 "PLUGIN_DEVICE_TAG",
                                                 "DEVICE_ALLOCATED_MEM_SIZE",
                                                 "DEVICE_TOTAL_MEMORY_BYTES",
                                                 "DRIVER_VERSION_NUM",
                                                 "COMPILATION_PARAMETERS_TEXT",
                                                 "COMP_NUMC",
                                                 "DEV_VALUE_B_X",
                                                 "PROGRAM_CREATION_FLAG_"};
  return names;
}
// Serves two tests: these names must be listed with attribute 0, and writing them must be refused.
// DEVICE_LUID, DEVICE_ARCHITECTURE and FULL_DEVICE_NAME are here but not in always_listed(), since
// they are listed only when the devices allow it.
const std::vector<std::string> read_only_listed = {"PROPERTIES_SUPPORTED",
                                                   "DEVICES_AVAILABLE",
                                                   "DEVICE_CAPABILITY_SUMMARY",
                                                   "OPTIMAL_NUMBER_OF_INFER_REQUESTS",
                                                   "RANGE_FOR_ASYNC_INFER_REQUESTS",
                                                   "RANGE_FOR_STREAMS",
                                                   "NUM_STREAMS",
                                                   "DEVICE_UUID",
                                                   "DEVICE_LUID",
                                                   "DEVICE_ARCHITECTURE",
                                                   "FULL_DEVICE_NAME",
                                                   "DEVICE_PCI_INFO",
                                                   "DEVICE_GOPS",
                                                   "DEVICE_TYPE",
                                                   "PLUGIN_DEVICE_TAG",
                                                   "DEVICE_ALLOCATED_MEM_SIZE",
                                                   "DEVICE_TOTAL_MEMORY_BYTES",
                                                   "DRIVER_VERSION_NUM"};

class DevicePlugin : public ::testing::Test {
 protected:
  // Replaces the backend and makes a plugin on it. The lister then belongs to the newest plugin,
  // so a test that calls this more than once should finish with the earlier plugin first.
  std::shared_ptr<device_plugin> make(std::vector<std::string> ids, bool features = true) {
    // Without the reset, the assignment below would construct the new backend while the old one is
    // still alive and destroy the old one afterwards, which lets the two scopes overlap in the
    // wrong order.
    backend.reset();
    backend = std::make_unique<scoped_fake_backend>(std::move(ids), features);
    auto plugin = std::dynamic_pointer_cast<device_plugin>(plugin::make_device_plugin());
    // Making the plugin is what fills the list, so this has to come after it. The lister is null
    // when the backend recorded none.
    lister = backend->made.empty() ? nullptr : backend->made.front();
    return plugin;
  }
  core::any_value get(const device_plugin& plugin, const std::string& name,
                      const core::property_map& args = {}) {
    return plugin.get_property(name, args);
  }
  // Declared first, so it is constructed before any plugin exists and destroyed after the backend.
  // Tests in this fixture may therefore change the process-wide log level without affecting later
  // ones.
  scoped_log_level_restore restore;
  std::unique_ptr<scoped_fake_backend> backend;
  std::shared_ptr<fake_lister> lister;
};

// Keeps the order of the entries, so that comparing the result also checks the sorting.
std::vector<std::string> names_of(const std::vector<core::property_name_entry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST_F(DevicePlugin, SupportedPropertiesAreSortedAndFollowTheDevices) {
  struct row {
    std::vector<std::string> ids;
    bool features;
    std::vector<std::string> conditional;
  };
  // The first row has the features switched on but no device, and nothing conditional is listed.
  // The third row loses QUEUE_WORKLOD, DEVICE_LUID and QUEUE_EXT with the features, and the fourth
  // shows that a second device adds no names.
  const std::vector<row> rows = {
      {{}, true, {}},
      {{"3720"},
       true,
       {"QUEUE_WORKLOD", "DEVICE_LUID", "DEVICE_ARCHITECTURE", "FULL_DEVICE_NAME", "QUEUE_EXT"}},
      {{"3720"}, false, {"DEVICE_ARCHITECTURE", "FULL_DEVICE_NAME"}},
      {{"3720", "4000"}, false, {"DEVICE_ARCHITECTURE", "FULL_DEVICE_NAME"}},
  };
  for (const row& r : rows) {
    const auto plugin = make(r.ids, r.features);
    std::vector<std::string> expected = always_listed();
    expected.insert(expected.end(), r.conditional.begin(), r.conditional.end());
    // Only the expected names are sorted here. The plugin's list is compared as it comes, so a
    // list in the wrong order fails.
    std::sort(expected.begin(), expected.end());
    const auto listed = core::any_as_property_name_list(get(*plugin, "PROPERTIES_SUPPORTED"));
    EXPECT_EQ(names_of(listed), expected) << r.ids.size() << " devices";
    for (const auto& entry : listed) {
      const bool read_only =
          std::find(read_only_listed.begin(), read_only_listed.end(), entry.name) != read_only_listed.end();
      // Attribute 0 marks a read-only property and 1 a writable one. QUEUE_WORKLOD and QUEUE_EXT
      // are conditional but still writable.
      EXPECT_EQ(entry.attribute, read_only ? 0u : 1u) << entry.name;
    }
    // The table has the same size for each row: the devices decide which entries are listed, not
    // which entries exist.
    EXPECT_EQ(plugin->properties_table().size(), 51u);
  }
}

// A property can be left out of PROPERTIES_SUPPORTED and still answer by name, as
// DEVICE_BACKEND_NAME does. Nothing has been set on this plugin, so the option values read here
// are the defaults.
TEST_F(DevicePlugin, UnlistedPropertiesCanBeReadByName) {
  const auto plugin = make({"3720"});
  EXPECT_EQ(core::any_as_property_name_list(get(*plugin, "PROPERTIES_CACHING")).size(), 10u);
  EXPECT_EQ(core::any_as_property_name_list(get(*plugin, "PROPERTIES_SUPPORTED_INTERNAL")).size(), 1u);
  EXPECT_EQ(core::any_as_string(get(*plugin, "DEVICE_BACKEND_NAME")), "FAKEBE");
  EXPECT_EQ(get(*plugin, "COMPILER_NUM_A_").as<std::int64_t>(), -1);
  EXPECT_EQ(core::any_as_string(get(*plugin, "COMPILER_BACK_END")), "DRIVER");
  EXPECT_EQ(core::any_as_string(get(*plugin, "EXECUTION_MODE")), "AUTO");
  EXPECT_EQ(core::any_as_string(get(*plugin, "ACC_PLATFORM")), "AUTO_DETECT");
  EXPECT_EQ(get(*plugin, "NUM_STREAMS").as<host::stream_count_value>().value, -1);
  // The expected text is made from a number_pair, so the test does not depend on the separator
  // used between the numbers.
  EXPECT_EQ(core::any_as_string(get(*plugin, "RANGE_FOR_STREAMS")),
            core::any_as_string(core::make_any_value(plugin::number_pair{1, 4})));
  EXPECT_EQ(get(*plugin, "RANGE_FOR_ASYNC_INFER_REQUESTS").as<plugin::number_triple>(),
            (plugin::number_triple{1, 10, 1}));
  EXPECT_EQ(get(*plugin, "DRIVER_VERSION_NUM").as<std::uint32_t>(), 4242u);
  EXPECT_EQ(core::any_as_string_list(get(*plugin, "DEVICES_AVAILABLE")), (std::vector<std::string>{"3720"}));
}

// Three situations are told apart: no device at all, several devices with none chosen, and a
// chosen name that no device has. Each is tried on six properties, which gives 18 checks.
TEST_F(DevicePlugin, PerDeviceErrorsNameWhatIsMissing) {
  struct row {
    std::vector<std::string> ids;
    core::property_map arguments;
    std::string expected;
  };
  const std::vector<row> rows = {
      {{}, {}, plugin::device_queries_no_device},
      {{"3720", "4000"}, {}, plugin::device_queries_name_needed},
      {{"3720", "4000"}, text_map({{"DEVICE_NO", "9999"}}), "No device named '9999' was found"},
  };
  for (const row& r : rows) {
    const auto plugin = make(r.ids);
    for (const char* name : {"FULL_DEVICE_NAME", "DEVICE_PCI_INFO", "DEVICE_GOPS", "DEVICE_TYPE",
                             "DEVICE_ALLOCATED_MEM_SIZE", "DEVICE_TOTAL_MEMORY_BYTES"}) {
      EXPECT_NE(general_error_of([&] { get(*plugin, name, r.arguments); }).find(r.expected),
                std::string::npos)
          << name << " with " << r.ids.size() << " devices";
    }
  }
  // With the name of a device given, that device answers.
  const auto two = make({"3720", "4000"});
  EXPECT_EQ(core::any_as_string(get(*two, "FULL_DEVICE_NAME", text_map({{"DEVICE_NO", "4000"}}))),
            "Fake device 4000");
  // The name "4000.1" gives the architecture "4000", so a suffix after the dot is accepted in
  // DEVICE_NO and does not show up in the answer.
  EXPECT_EQ(core::any_as_string(get(*two, "DEVICE_ARCHITECTURE", text_map({{"DEVICE_NO", "4000.1"}}))),
            "4000");
  EXPECT_NE(
      general_error_of([&] { get(*two, "DEVICE_ARCHITECTURE"); }).find(plugin::device_queries_name_needed),
      std::string::npos);
  // The identifiers of an unknown device read as zero bytes.
  EXPECT_EQ(get(*two, "DEVICE_LUID", text_map({{"DEVICE_NO", "9999"}})).as<plugin::id_bytes8>().bytes,
            (plugin::device_id8{}));
}

TEST_F(DevicePlugin, DeviceValuesComeFromTheOptionWhenSet) {
  const auto plugin = make({"3720", "4000"});
  const auto device_4000 = text_map({{"DEVICE_NO", "4000"}});
  // Neither option is set yet, so the numbers come from the chosen device. The two properties
  // return different numbers, 202 and 102, which would expose a mix-up between them.
  EXPECT_EQ(get(*plugin, "DEV_VALUE_B_X", device_4000).as<std::int64_t>(), 202);
  EXPECT_EQ(get(*plugin, "DEV_VALUE_AX", device_4000).as<std::int64_t>(), 102);
  // The arguments name no device although there are two. The read still succeeds, because a value
  // given as an option is returned without looking for a device.
  EXPECT_EQ(get(*plugin, "DEV_VALUE_B_X", text_map({{"DEV_VALUE_B_X", "-5"}})).as<std::int64_t>(), -5);
  plugin->set_property(text_map({{"DEV_VALUE_AX", "7"}}));
  // Set on the plugin, the option wins without any device choice.
  EXPECT_EQ(get(*plugin, "DEV_VALUE_AX").as<std::int64_t>(), 7);
}

// The request count depends on the goal and on the platform. Without a goal, 3720 gives 1; with
// HIGH_YIELD, 3720 gives 4 and 4000 gives 8.
TEST_F(DevicePlugin, RequestCountAndPluginNameAreComputed) {
  const auto one = make({"3720"});
  EXPECT_EQ(get(*one, "OPTIMAL_NUMBER_OF_INFER_REQUESTS").as<std::uint32_t>(), 1u);
  EXPECT_EQ(get(*one, "OPTIMAL_NUMBER_OF_INFER_REQUESTS", text_map({{"PERFORMANCE_GOAL", "HIGH_YIELD"}}))
                .as<std::uint32_t>(),
            4u);
  EXPECT_EQ(core::any_as_string(get(*one, "PLUGIN_DEVICE_TAG")), "ACC");
  // The names are in reverse order on purpose: 4000 comes first, so the expected 8 would be 4 if
  // the first device were not the one used.
  const auto two = make({"4000", "3720"});
  // The platform comes from the first listed device.
  EXPECT_EQ(get(*two, "OPTIMAL_NUMBER_OF_INFER_REQUESTS", text_map({{"PERFORMANCE_GOAL", "HIGH_YIELD"}}))
                .as<std::uint32_t>(),
            8u);
  // An explicit choice beats the first device, and the suffix in "3720.1" does not hide the
  // platform, so the result goes back to 4.
  EXPECT_EQ(get(*two, "OPTIMAL_NUMBER_OF_INFER_REQUESTS",
                text_map({{"PERFORMANCE_GOAL", "HIGH_YIELD"}, {"DEVICE_NO", "3720.1"}}))
                .as<std::uint32_t>(),
            4u);
  // The tag gets the device name appended once one is chosen; above, with no choice made, it was
  // just "ACC".
  EXPECT_EQ(core::any_as_string(get(*two, "PLUGIN_DEVICE_TAG", text_map({{"DEVICE_NO", "3720"}}))),
            "ACC.3720");
  // The count needs a platform even when no goal is given, so without devices the read fails
  // instead of falling back to 1.
  const auto none = make({});
  EXPECT_NE(general_error_of([&] {
              get(*none, "OPTIMAL_NUMBER_OF_INFER_REQUESTS");
            }).find(plugin::catalog_no_platform_device),
            std::string::npos);
}

TEST_F(DevicePlugin, GetOverlaysTheArgumentsWithoutChangingThePlugin) {
  const auto plugin = make({"3720"});
  // The stored value and the argument differ, so the two reads below can tell whether the argument
  // lasted only for its own call.
  plugin->set_property(text_map({{"DEVICE_NO", "3720"}}));
  EXPECT_EQ(core::any_as_string(get(*plugin, "DEVICE_NO", text_map({{"DEVICE_NO", "4000"}}))), "4000");
  EXPECT_EQ(core::any_as_string(get(*plugin, "DEVICE_NO")), "3720");
  // Bad arguments are reported before the name is looked at.
  EXPECT_NE(general_error_of([&] {
              get(*plugin, "NO_SUCH", text_map({{"NOT_AN_OPTION", "1"}}));
            }).find("NOT_AN_OPTION"),
            std::string::npos);
  // With valid arguments the name itself is what fails, and the message ends with that name.
  EXPECT_NE(general_error_of([&] {
              get(*plugin, "NO_SUCH");
            }).find(std::string(plugin::unknown_property_message) + "NO_SUCH"),
            std::string::npos);
  // The excluded property never reaches the options.
  core::property_map with_excluded = text_map({{"COMPILED_MODEL_RUNTIME_PTR", "x"}});
  EXPECT_EQ(core::any_as_string(get(*plugin, "DEVICE_NO", with_excluded)), "3720");
}

// Each row is a separate write, followed by a read that must return the same text. The recorded
// texts are checked as well, because they are kept apart from the typed options.
TEST_F(DevicePlugin, SetAndGetRoundTripTheWritableProperties) {
  const auto plugin = make({"3720"});
  struct row {
    const char* name;
    const char* text;
  };
  for (const row& r : std::vector<row>{{"BACKEND_SW", "YES"},
                                       {"PERFORMANCE_GOAL", "HIGH_YIELD"},
                                       {"COMPILATION_PROFILE", "STANDARD"},
                                       {"INFERENCE_REQUEST_COUNT_LIMIT", "12"},
                                       {"INFERENCE_PRECISION_HINT", "i8"},
                                       {"LOG_LEVEL", "LOG_WARNING"},
                                       {"DEV_CTEXT", "text"},
                                       {"COMPILATION_NUM_THREADS", "3"},
                                       {"QUEUE_PRIORITY", "HIGH"},
                                       {"QUEUE_WORKLOD", "THROTTLED"},
                                       {"COMPILER_NUM_A_", "5"},
                                       {"COMPILER_BACK_END", "LOAD"},
                                       {"ACC_PLATFORM", "4000"},
                                       {"EXECUTION_MODE", "SINGLE"},
                                       {"COMPILER_DESCRIPTOR_OVERRIDE_A", "abc"},
                                       {"SHARED_EXECUTOR_PER_PLUG", "YES"}}) {
    // The LOG_LEVEL row also changes the process-wide logger, which the restore member of the
    // fixture puts back.
    plugin->set_property(text_map({{r.name, r.text}}));
    EXPECT_EQ(core::any_as_string(get(*plugin, r.name)), r.text) << r.name;
    EXPECT_EQ(plugin->set_property_texts().at(r.name), r.text);
  }
  // One record for each of the 16 rows: a later write adds to the earlier records and does not
  // replace them.
  EXPECT_EQ(plugin->set_property_texts().size(), 16u);
}

// Every refused map also carries a valid BACKEND_SW. If names were checked one at a time while
// applying, that value could slip in before the bad name was reached.
TEST_F(DevicePlugin, SetRefusesUnknownAndReadOnlyNamesBeforeApplyingAnything) {
  const auto plugin = make({"3720"});
  for (const std::string& name : read_only_listed) {
    EXPECT_NE(general_error_of([&] {
                plugin->set_property(text_map({{"BACKEND_SW", "YES"}, {name.c_str(), "1"}}));
              }).find(std::string(plugin::read_only_property_message) + name),
              std::string::npos)
        << name;
  }
  EXPECT_NE(general_error_of([&] {
              plugin->set_property(text_map({{"BACKEND_SW", "YES"}, {"UNKNOWN_X", "1"}}));
            }).find(std::string(plugin::unknown_property_message) + "UNKNOWN_X"),
            std::string::npos);
  // Checked after all the refused writes, so a single one that had applied its valid half would
  // show up here and in the recorded texts.
  EXPECT_FALSE(get(*plugin, "BACKEND_SW").as<bool>());
  EXPECT_TRUE(plugin->set_property_texts().empty());
  // A text the option rejects fails while applying.
  EXPECT_THROW(plugin->set_property(text_map({{"INFERENCE_REQUEST_COUNT_LIMIT", "many"}})), std::exception);
}

// The level is applied as a first step, before the property name is looked up or the map is
// checked, and it is not rolled back. LOG_DEBUG gives 3 and LOG_INFO gives 2.
TEST_F(DevicePlugin, TheLogLevelChangesEvenWhenTheCallThenFails) {
  const auto plugin = make({"3720"});
  // Starts from a level that neither call sets, so the change to 3 is certain to come from the
  // read.
  level_zero::default_logger().level = 0;
  EXPECT_THROW(get(*plugin, "NO_SUCH", text_map({{"LOG_LEVEL", "LOG_DEBUG"}})), core::general_error);
  EXPECT_EQ(level_zero::default_logger().level, 3);
  EXPECT_THROW(plugin->set_property(text_map({{"LOG_LEVEL", "LOG_INFO"}, {"UNKNOWN_X", "1"}})),
               core::general_error);
  EXPECT_EQ(level_zero::default_logger().level, 2);
  // An unknown level word changes nothing.
  EXPECT_THROW(get(*plugin, "DEVICE_NO", text_map({{"LOG_LEVEL", "LOUD"}})), core::general_error);
  // Still 2 from the write above: the word is converted before the logger is touched.
  EXPECT_EQ(level_zero::default_logger().level, 2);
}

// A write passes the new options down the chain, and LOG_TRACE must arrive as 4 in the lister, in
// its device and in the catalog. An empty write is valid too, leaves the lister at 0 and records
// nothing.
TEST_F(DevicePlugin, SettingHandsTheOptionsToTheCatalog) {
  const auto plugin = make({"3720"});
  plugin->set_property({});
  EXPECT_EQ(lister->level, 0);
  EXPECT_TRUE(plugin->set_property_texts().empty());
  plugin->set_property(text_map({{"LOG_LEVEL", "LOG_TRACE"}}));
  EXPECT_EQ(lister->level, 4);
  EXPECT_EQ(lister->devices[0]->level, 4);
  EXPECT_EQ(plugin->catalog()->log_level(), 4);
}

// These calls fail as broken checks and not as general errors, which separates a missing model or
// context from a context that exists but belongs to another plugin.
TEST_F(DevicePlugin, CompilingOrQueryingWithoutAModelOrAContextIsRefused) {
  const auto plugin = make({"3720"});
  std::istringstream stream("blob");
  EXPECT_THROW(plugin->compile_model(nullptr, {}), core::check_failure_error);
  EXPECT_THROW(plugin->query_model(nullptr, {}), core::check_failure_error);
  EXPECT_THROW(plugin->compile_model_with_context(nullptr, {}, {}), core::check_failure_error);
  EXPECT_THROW(plugin->import_model_with_context(stream, {}, {}), core::check_failure_error);
}

// A context made by the second plugin ("GFX") is refused by compile and import with a general
// error naming its device; this plugin's own context passes the test and reaches the operation
// behind it (which then refuses the missing model or the unreadable blob for reasons of its own).
TEST_F(DevicePlugin, CompilingOrImportingWithAnotherPluginsContextIsRefused) {
  const auto plugin = make({"3720"});
  const auto other = gfx::second_device_plugin_make_shared()->get_default_context({});
  ASSERT_TRUE(other);
  // rfind with position 0 matches only at the start, so this is a prefix test that also accepts a
  // device name with a suffix after GFX.
  ASSERT_EQ(other->device_name().rfind("GFX", 0), 0u) << other->device_name();
  const auto own = plugin->get_default_context({});
  const std::string foreign = "not made by this plugin";
  // The model is null on purpose. Getting the foreign-context error from compile shows that the
  // context is checked before the model, since a missing model fails with another error type.
  const dispatcher::model_ptr no_model;

  const std::string compiled =
      general_error_of([&] { plugin->compile_model_with_context(no_model, {}, other); });
  EXPECT_NE(compiled.find(foreign), std::string::npos) << compiled;
  EXPECT_NE(compiled.find("GFX"), std::string::npos) << compiled;
  std::istringstream foreign_stream("blob");
  const std::string imported =
      general_error_of([&] { plugin->import_model_with_context(foreign_stream, other, {}); });
  EXPECT_NE(imported.find(foreign), std::string::npos) << imported;
  // Nothing was read from the stream before the context was refused.
  EXPECT_EQ(foreign_stream.tellg(), 0);

  EXPECT_THROW(plugin->compile_model_with_context(no_model, {}, own), core::check_failure_error);
  std::istringstream own_stream("blob");
  // Only the absence of the foreign-context text is checked, because the way in which "blob" fails
  // to import is not the subject here.
  EXPECT_EQ(error_text([&] { plugin->import_model_with_context(own_stream, own, {}); }).find(foreign),
            std::string::npos);
}

// Creates two contexts while 4000 is selected, changes the plugin to 3720 and then allocates. The
// tensor must still land on 4000.
TEST_F(DevicePlugin, ContextsAreNewEachTimeAndKeepTheirOptions) {
  const auto plugin = make({"3720", "4000"});
  plugin->set_property(text_map({{"DEVICE_NO", "4000"}}));
  const auto first = plugin->get_default_context({});
  // The name ANY is no known property, yet it raises no error here, unlike an unknown argument to
  // get_property.
  const auto second = plugin->create_context(text_map({{"ANY", "x"}}));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  // The plugin made this handle itself, so there is no loaded library for it to keep alive.
  EXPECT_EQ(first.library(), nullptr);
  EXPECT_EQ(first->device_name(), "ACC");
  auto context = std::dynamic_pointer_cast<plugin::device_context>(first.implementation());
  ASSERT_NE(context, nullptr);
  // Changed after the contexts exist. If a context shared the plugin's options instead of keeping
  // its own, the request would go to devices[0].
  plugin->set_property(text_map({{"DEVICE_NO", "3720"}}));
  context->create_tensor(core::element_type(core::element_code::f32), {2}, {});
  EXPECT_EQ(lister->devices[1]->requests.size(), 1u);
  EXPECT_TRUE(lister->devices[0]->requests.empty());
}

// One thread writes 0 to 299 in rising order while this one reads. Each value read must be at
// least as large as the one before, so a torn or outdated value is likely to show as a step back.
TEST_F(DevicePlugin, SettingsRaceWithReadsWithoutHarm) {
  const auto plugin = make({"3720"});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      plugin->set_property(text_map({{"COMPILER_NUM_A_", std::to_string(i).c_str()}}));
    // Set after the last write, so the reading loop runs for as long as there are writes. The flag
    // is atomic because both threads use it.
    stop = true;
  });
  // Matches the default of the option, which a read may still return before the first write.
  std::int64_t last = -1;
  while (!stop) {
    const std::int64_t value = get(*plugin, "COMPILER_NUM_A_").as<std::int64_t>();
    // Has to stay an EXPECT: an ASSERT would return from the test before join(), and destroying a
    // thread that is still joinable ends the process.
    EXPECT_GE(value, last);
    last = value;
  }
  writer.join();
  // After the join no write can be pending, so the last value, 299, must be visible.
  EXPECT_EQ(get(*plugin, "COMPILER_NUM_A_").as<std::int64_t>(), 299);
}

TEST_F(DevicePlugin, AnEmptyLogLevelVariableFailsTheConstructionNamingIt) {
  scoped_fake_backend backend({"3720"});
  // Set before the plugin is made, because the variable is read during construction. The error has
  // to carry its name so that the user can tell which setting to correct.
  scoped_env_variable variable("INFERIUM_LOGGING", "");
  EXPECT_NE(general_error_of([] { plugin::make_device_plugin(); }).find("INFERIUM_LOGGING"),
            std::string::npos);
}

TEST_F(DevicePlugin, TheDispatcherCreatesThePluginByItsName) {
  // A local backend is used instead of make(), since here the dispatcher creates the plugin. It
  // has to be in scope before get_or_create_plugin runs.
  scoped_fake_backend backend({"3720"});
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const auto handle = dispatcher->get_or_create_plugin("ACC");
  auto plugin = std::dynamic_pointer_cast<device_plugin>(handle.plugin());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->device_name(), "ACC");
  EXPECT_NE(plugin->version().description, nullptr);
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("ACC", "FULL_DEVICE_NAME", {})), "Fake device 3720");
  EXPECT_TRUE(dispatcher->device_supports_caching("ACC"));
  dispatcher->set_property("ACC", text_map({{"COMPILER_NUM_B", "9"}}));
  // Reads from the plugin object what was written through the dispatcher, which proves that both
  // use the same instance.
  EXPECT_EQ(get(*plugin, "COMPILER_NUM_B").as<std::int64_t>(), 9);
}

}  // namespace
}  // namespace inferium::testing

namespace inferium::testing {
namespace {

TEST(PluginSharedRoutines, FirstOfEqualNamesWins) {
  // A appears twice, and its later value "3" is dropped, leaving A as "1" and B as "2".
  EXPECT_EQ(plugin::property_map_from_pairs({{"A", "1"}, {"B", "2"}, {"A", "3"}}),
            (plugin::option_text_map{{"A", "1"}, {"B", "2"}}));
  plugin::property_table table;
  plugin::property_entry first;
  // The two entries differ in separate fields. If the second overwrote the first or was merged
  // into it, either mutability would be lost or listed would become true.
  first.mutability = 1;
  plugin::property_entry second;
  second.listed = true;
  const std::vector<std::pair<std::string, plugin::property_entry>> entries = {{"X", first}, {"X", second}};
  plugin::property_table_assign(table, entries);
  // Repeating the assignment must change nothing: the table keeps its one entry and that entry
  // keeps its values.
  plugin::property_table_assign(table, entries);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("X").mutability, 1);
  EXPECT_FALSE(table.at("X").listed);
}

TEST(PluginSharedRoutines, AnUnknownLevelWordFailsBeforeAnythingIsApplied) {
  scoped_log_level_restore restore;
  // A known starting level makes it visible that the failed call below left the logger alone.
  level_zero::default_logger().level = 2;
  plugin::option_set source(device_test_registry());
  plugin::option_set out(source);
  // BACKEND_SW is valid, but it must not be applied, because the unknown level word stops the call
  // before any option is written.
  EXPECT_THROW(plugin::make_options_with_config(out, source, {{"LOG_LEVEL", "LOUD"}, {"BACKEND_SW", "YES"}},
                                                plugin::option_mode::both),
               core::general_error);
  EXPECT_EQ(level_zero::default_logger().level, 2);
  EXPECT_FALSE(out.has_value("BACKEND_SW"));
  plugin::make_options_with_config(out, source, {{"LOG_LEVEL", "LOG_NONE"}, {"BACKEND_SW", "YES"}},
                                   plugin::option_mode::both);
  // LOG_NONE is the level -1, below the 0 that other tests use as their starting point. The
  // options land in out, while source is only copied from and stays as it was.
  EXPECT_EQ(level_zero::default_logger().level, -1);
  EXPECT_TRUE(plugin::get_backend_switch(out));
  EXPECT_FALSE(source.has_value("BACKEND_SW"));
}

TEST(PluginSharedRoutines, DeviceSelectionReadsOnlyTheSetsOwnValue) {
  plugin::option_set options(device_test_registry());
  EXPECT_EQ(plugin::device_selection_from_options(options), "");
  options.apply_string_map({{"DEVICE_NO", "4000.1"}}, plugin::option_mode::both);
  // The text is returned whole, with the suffix after the dot, so a caller that needs just the
  // platform has to cut it off itself.
  EXPECT_EQ(plugin::device_selection_from_options(options), "4000.1");
  std::ostringstream out;
  plugin::stream_insert_text_and_string(out, "a", "b");
  EXPECT_EQ(out.str() + plugin::text_via_stringstream("c"), "abc");
}

TEST_F(DevicePlugin, TextFormsOfFixedValuesAndTheExcludedSetting) {
  const auto plugin = make({"3720"});
  const std::string pair = core::any_as_string(get(*plugin, "RANGE_FOR_STREAMS"));
  const std::string triple = core::any_as_string(get(*plugin, "RANGE_FOR_ASYNC_INFER_REQUESTS"));
  ASSERT_FALSE(pair.empty());
  // Only the ends of the texts are checked, so that the separator may change. The pair runs from 1
  // to 4, and the triple is 1, 10 and 1.
  EXPECT_EQ(pair.front(), '1');
  EXPECT_EQ(pair.back(), '4');
  EXPECT_EQ(triple.front(), '1');
  EXPECT_NE(triple.find("10"), std::string::npos);
  EXPECT_EQ(triple.back(), '1');
  // The identifier is written as two lowercase hex digits for each byte without separators, so 16
  // bytes give 32 characters.
  EXPECT_EQ(core::any_as_string(get(*plugin, "DEVICE_UUID")), "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(core::any_as_string(
                get(*plugin, "COMPILATION_NUM_THREADS", text_map({{"COMPILATION_NUM_THREADS", "6"}}))),
            "6");
  // The excluded setting is neither checked nor applied nor recorded.
  plugin->set_property(text_map({{"COMPILED_MODEL_RUNTIME_PTR", "x"}}));
  EXPECT_TRUE(plugin->set_property_texts().empty());
}

}  // namespace
}  // namespace inferium::testing
