/*
 * Drives plugin_dispatcher against real shared libraries, the linked-in ACC and GFX plugins, and a
 * factory defined near the end. Most tests write a small plugins file, build a dispatcher from it,
 * and then read back what reached the test plugin through properties such as TEST_SET_LOG and
 * TEST_LAST_CALL. Plugins are created on first request, so order matters: settings made before
 * that request arrive as creation defaults, later ones as separate calls. The concurrency test
 * holds its factory at a gate shared between threads, so that settings land in the middle of a
 * creation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::dispatcher {
namespace {

using testing::map_text;
using testing::text_map;

const std::string plugin_library = std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_plugin.so";
const std::string extension_library = std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_extension.so";

// Carries nothing but a device name. That is enough to show that an import with a context takes
// its target from the context: the name TPLUG.2 reaches the plugin as DEVICE_NO=2.
class test_context final : public device_context_interface {
 public:
  explicit test_context(std::string name) : name_(std::move(name)) {}
  const std::string& device_name() const override { return name_; }

 private:
  std::string name_;
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the plugin library loaded for the whole test, so its creation counter is not reset
    // when a dispatcher lets go of it.
    library_ = host::load_shared_library_utf8(plugin_library.c_str());
    // The counter lives in the library and runs on across dispatchers and tests in one process, so
    // tests compare it with a value read beforehand and never with an absolute number. Rejected
    // creations count too.
    creations_ =
        reinterpret_cast<int (*)()>(host::shared_library_symbol(library_, "inferium_test_plugin_creations"));
  }

  std::shared_ptr<plugin_dispatcher> from_file(const std::string& plugins) {
    const std::string path = folder_ / "plugins.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the dispatcher opens it. A second call in the same test would overwrite the
    // first file.
    std::ofstream(path) << "<config><plugins>" << plugins << "</plugins></config>";
    return create_plugin_dispatcher(path);
  }
  // Both strings are pasted into single-quoted XML attributes without escaping, so they must not
  // contain quotes, ampersands or angle brackets. The inner text is raw XML placed inside the
  // element.
  std::string plugin(const std::string& name, const std::string& inner = "") {
    return "<plugin name='" + name + "' location='" + plugin_library + "'>" + inner + "</plugin>";
  }
  // Two names share one library. TPLUG also brings the extension library and the default START=s,
  // while TPLUG2 has neither, so a test can tell per-name settings from per-library state.
  std::shared_ptr<plugin_dispatcher> standard() {
    return from_file(plugin("TPLUG", "<extensions><extension location='" + extension_library +
                                         "'/></extensions><properties><property key='START' value='s'/>"
                                         "</properties>") +
                     plugin("TPLUG2"));
  }
  // Writes one bracketed group per set_property call the plugin has received, so
  // "[{A:1,START:s}][{B:2,CACHE_DIR:}]" means two calls. Reading the log is itself a request for
  // the plugin: if it does not exist yet, this call creates it, and several tests rely on that to
  // trigger creation at a chosen moment.
  static std::string set_log(const plugin_dispatcher& dispatcher, const std::string& device) {
    std::string text;
    const core::any_value log = dispatcher.get_property(device, "TEST_SET_LOG", {});
    for (const std::string& entry : core::any_as_string_list(log)) {
      text += "[" + entry + "]";
    }
    return text;
  }
  // Gives the arguments of the last import or context call as the plugin saw them, after the
  // dispatcher has turned a device id into DEVICE_NO.
  static std::string last_call(const plugin_dispatcher& dispatcher, const std::string& device) {
    return map_text(core::any_as_property_map(dispatcher.get_property(device, "TEST_LAST_CALL", {})));
  }

  testing::temp_directory folder_;
  host::shared_library_handle library_;
  // Points into the library held by library_, so it may be called only while that handle is alive.
  int (*creations_)() = nullptr;
};

TEST_F(Dispatcher, CreatesALibraryPluginOnceWithItsExtensions) {
  auto dispatcher = standard();
  const auto names = dispatcher->registered_device_names();
  // ACC and GFX are registered without being in the plugins file, and the names come back sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"ACC", "GFX", "TPLUG", "TPLUG2"}));

  const int before = creations_();
  plugin_handle first;
  plugin_handle second;
  // Two threads race for the first request. Each writes its own handle, and both are joined before
  // the handles are read. Had both built a plugin, the counter would show before + 2.
  std::thread a([&] { first = dispatcher->get_or_create_plugin("TPLUG"); });
  std::thread b([&] { second = dispatcher->get_or_create_plugin("TPLUG"); });
  a.join();
  b.join();
  EXPECT_EQ(creations_(), before + 1);
  EXPECT_EQ(first.plugin(), second.plugin());
  EXPECT_NE(first.library(), nullptr);
  EXPECT_EQ(first.device_name(), "TPLUG");
  EXPECT_EQ(first.plugin()->get_dispatcher(), dispatcher);
  // A leading @ does not make a different device: the request ends at the plugin already created.
  EXPECT_EQ(dispatcher->get_or_create_plugin("@TPLUG").plugin(), first.plugin());
  // The plugin library has no extension entry point; the listed extension library gives a
  // plain extension and one with an attachment: both wrapped, then the attachment, which is
  // wrapped with the same library so that the library outlives it.
  const extension_list extensions = dispatcher->extensions();
  // Has to stop the test on failure, because the items are indexed below.
  ASSERT_EQ(extensions.size(), 3u);
  std::vector<library_bound_extension*> bound;
  for (const extension_ptr& item : extensions)
    bound.push_back(dynamic_cast<library_bound_extension*>(item.get()));
  // A null entry here would mean an extension was handed out without the wrapper that ties it to
  // its library.
  ASSERT_TRUE(bound[0] && bound[1] && bound[2]);
  EXPECT_EQ(dynamic_cast<extension_with_attachments*>(bound[0]->inner().get()), nullptr);
  EXPECT_NE(dynamic_cast<extension_with_attachments*>(bound[1]->inner().get()), nullptr);
  EXPECT_EQ(dynamic_cast<extension_with_attachments*>(bound[2]->inner().get()), nullptr);
  EXPECT_EQ(bound[2]->library(), bound[1]->library());
  // The defaults of the plugins file reach the plugin at creation.
  EXPECT_EQ(set_log(*dispatcher, "TPLUG"), "[{START:s}]");
  // Another name gives another plugin of the same library.
  EXPECT_NE(dispatcher->get_or_create_plugin("TPLUG2").plugin(), first.plugin());
}

TEST_F(Dispatcher, AFailedCreationIsRetriedOnTheNextRequest) {
  // The TEST_REJECT default makes the test plugin refuse its properties during creation, after its
  // constructor has been counted.
  auto dispatcher =
      from_file(plugin("TPLUG", "<properties><property key='TEST_REJECT' value='1'/></properties>"));
  const int before = creations_();
  EXPECT_THROW(dispatcher->get_or_create_plugin("TPLUG"), core::general_error);
  EXPECT_THROW(dispatcher->get_or_create_plugin("TPLUG"), core::general_error);
  // One construction per attempt: the failure is neither remembered nor answered from a stored
  // half-made plugin.
  EXPECT_EQ(creations_(), before + 2);
}

TEST_F(Dispatcher, UnknownNamesAndLibraryErrors) {
  // The same library is registered as OTHER and as myTPLUGx. Only the second can be created, so
  // the name is checked against what the plugin serves, and that check is not an exact comparison
  // with TPLUG. Registration itself accepts all four entries; their errors appear only on request.
  auto dispatcher = from_file(
      plugin("OTHER") + plugin("myTPLUGx") + "<plugin name='SYMBOLS' location='" + INFERIUM_LIBRARY_DIR +
      "/libinferium_test_symbols.so'/><plugin name='GONE' location='/no/libgone.so'/>");
  EXPECT_NO_THROW(dispatcher->get_or_create_plugin("myTPLUGx"));
  struct name_case {
    std::string name;
    std::string fragment;
  };
  // Pairs a requested name with a piece of the message it must produce. Besides unknown names
  // there are four distinct failures: a retired device name, a plugin serving another device, a
  // library without the creation symbol, and a library that cannot be loaded.
  const std::vector<name_case> cases = {
      {"AUTO", "No plugin is registered for the device 'AUTO'"},
      {"MULTI", "No plugin is registered for the device 'MULTI'"},
      {"HETERO", "No plugin is registered for the device 'HETERO'"},
      {"BATCH", "No plugin is registered for the device 'BATCH'"},
      {"NOPE", "No plugin is registered for the device 'NOPE'"},
      {"OLD_ACCEL_NAME", "old accelerator device name"},
      {"OTHER", "serves another device than the requested 'OTHER'"},
      {"SYMBOLS", "inferium_create_plugin"},
      {"GONE", "/no/libgone.so"},
  };
  for (const name_case& c : cases) {
    // The message is inspected, so a plain EXPECT_THROW would not do. ADD_FAILURE catches the case
    // in which nothing is thrown, and the loop still goes on to the remaining names.
    try {
      dispatcher->get_or_create_plugin(c.name);
      ADD_FAILURE() << c.name;
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  // The virtual names reach the same error through every operation that names a device.
  std::istringstream stream;
  EXPECT_THROW(dispatcher->import_model(stream, "MULTI:ACC,GFX", {}), core::general_error);
  EXPECT_THROW(dispatcher->get_property("AUTO", "X", {}), core::general_error);
  EXPECT_THROW(dispatcher->device_supports_caching("NOPE"), core::general_error);
}

TEST_F(Dispatcher, ReadsPropertiesOfDevicesAndOfItself) {
  auto dispatcher = standard();
  EXPECT_TRUE(core::any_as_bool(dispatcher->get_property("", "USE_FILEMAP", {})));
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("", "CACHE_DIR", {})), "");
  EXPECT_FALSE(core::any_as_bool(dispatcher->get_property("", "SHUTDOWN_TASK_POOLS", {})));
  // The executor switch is the process-wide executor manager's.
  dispatcher->set_property("", text_map({{"SHUTDOWN_TASK_POOLS", "NO"}}));
  EXPECT_FALSE(core::any_as_bool(dispatcher->get_property("", "SHUTDOWN_TASK_POOLS", {})));
  EXPECT_THROW(dispatcher->get_property("", "ALPHA", {}), core::general_error);
  for (const char* refused : {"HETERO:TPLUG", "MULTI:TPLUG", "AUTO:TPLUG", "BATCH:TPLUG"}) {
    // A virtual name with a member list is refused as a failed check, whereas the bare names
    // tested above are reported as unregistered devices.
    EXPECT_THROW(dispatcher->get_property(refused, "ALPHA", {}), core::check_failure_error) << refused;
    EXPECT_THROW(dispatcher->set_property(refused, text_map({{"A", "1"}})), core::check_failure_error)
        << refused;
  }
  // The device id of the name and the per-device entries arrive as the plugin's arguments.
  core::property_map arguments = text_map({{"x", "1"}});
  // The nested value must be a real map, which text_map cannot produce. Traced through: TPLUG.1
  // yields DEVICE_NO=1, x=1 passes as it is, and the entry for TPLUG is unfolded into y=2, with
  // the DEVICE_PROPERTIES key itself gone.
  arguments.emplace("DEVICE_PROPERTIES/TPLUG", core::any_value::from_map_copy(text_map({{"y", "2"}})));
  EXPECT_EQ(
      map_text(core::any_as_property_map(dispatcher->get_property("TPLUG.1", "TEST_ARGUMENTS", arguments))),
      "DEVICE_NO=1;x=1;y=2");
  // Values come back tied to the plugin's library.
  EXPECT_NE(dispatcher->get_property("TPLUG", "TEST_ARGUMENTS", {}).library_holder(), nullptr);
  EXPECT_FALSE(
      core::any_as_property_name_list(dispatcher->get_property("GFX", "PROPERTIES_SUPPORTED", {})).empty());

  // TEST_IDS sets the ids the test plugin reports. With "0 1" the dispatcher lists TPLUG.0 and
  // TPLUG.1; with the single id "5" it lists plain TPLUG2, because a lone device gets no suffix.
  dispatcher->set_property("TPLUG", text_map({{"TEST_IDS", "0 1"}}));
  dispatcher->set_property("TPLUG2", text_map({{"TEST_IDS", "5"}}));
  // The linked-in plugins list what their back-ends find: one device each on the host runtime.
  std::vector<std::string> expected;
  for (const char* linked : {"ACC", "GFX"}) {
    // A back-end that finds no device adds no name, so the expectation depends on the machine. The
    // plain name is right only for exactly one device.
    if (core::any_as_string_list(dispatcher->get_property(linked, "DEVICES_AVAILABLE", {})).size() == 1) {
      expected.push_back(linked);
    }
  }
  expected.insert(expected.end(), {"TPLUG.0", "TPLUG.1", "TPLUG2"});
  EXPECT_EQ(dispatcher->available_devices(), expected);

  // Seven entries go in. BETA and OTHER are dropped in both calls below, and GROUPING_WAIT_TIME
  // survives only when the last argument is true.
  core::property_map given = text_map({{"ALPHA", "a"},
                                       {"BETA", "b"},
                                       {"GAMMA", "g"},
                                       {"DELTA", "d"},
                                       {"CACHE_DIR", "c"},
                                       {"GROUPING_WAIT_TIME", "5"},
                                       {"OTHER", "o"}});
  // Attribute 1 (low 32 bits) in either list is accepted.
  EXPECT_EQ(map_text(dispatcher->filter_properties_for_device("TPLUG", given, false)),
            "ALPHA=a;CACHE_DIR=c;DELTA=d;GAMMA=g");
  EXPECT_EQ(map_text(dispatcher->filter_properties_for_device("TPLUG", given, true)),
            "ALPHA=a;CACHE_DIR=c;DELTA=d;GAMMA=g;GROUPING_WAIT_TIME=5");
  given.emplace("VIRTUAL_DEVICE_ORDERING", core::any_value("TPLUG"));
  // Eight entries go in and seven come out. Filtering by TPLUG's own lists would have left far
  // fewer, so a virtual name is not narrowed to what its member supports. Unlike reading or
  // setting a property, filtering accepts such a name.
  EXPECT_EQ(dispatcher->filter_properties_for_device("MULTI:TPLUG", given, false).size(), 7u);
}

TEST_F(Dispatcher, SetsPropertiesOnDescriptionsAndCreatedPlugins) {
  auto dispatcher = standard();
  // An empty map on a plugin not yet created leaves no trace: the log below starts with the merged
  // defaults.
  dispatcher->set_property("TPLUG", {});
  dispatcher->set_property("TPLUG", text_map({{"A", "1"}}));
  // The plugin is created by this read. A=1 was stored in the description beside START=s from the
  // file, so both arrive in one call.
  EXPECT_EQ(set_log(*dispatcher, "TPLUG"), "[{A:1,START:s}]");
  dispatcher->set_property("TPLUG", text_map({{"B", "2"}}));
  // The plugin takes the cache directory, so it is always told the one that applies.
  EXPECT_EQ(set_log(*dispatcher, "TPLUG"), "[{A:1,START:s}][{B:2,CACHE_DIR:}]");
  // The plugin now exists, so the setting is pushed at once, with the id added as DEVICE_NO. The
  // description kept for TPLUG.3 holds only C=3, without the id or the defaults of TPLUG.
  dispatcher->set_property("TPLUG.3", text_map({{"C", "3"}}));
  EXPECT_EQ(set_log(*dispatcher, "TPLUG"), "[{A:1,START:s}][{B:2,CACHE_DIR:}][{C:3,CACHE_DIR:,DEVICE_NO:3}]");
  EXPECT_EQ(map_text(dispatcher->device_descriptors().at("TPLUG.3").default_properties), "C=3");
  EXPECT_THROW(dispatcher->set_property("NOPE", text_map({{"A", "1"}})), core::general_error);
  // A per-device map is refused for a plain hardware device; an alias device accepts one, as a
  // later test shows.
  EXPECT_THROW(dispatcher->set_property("TPLUG", text_map({{"DEVICE_PROPERTIES", "{}"}})),
               core::check_failure_error);

  const std::string cache = folder_ / "cache";
  dispatcher->set_property("", text_map({{"CACHE_DIR", cache.c_str()}, {"USE_FILEMAP", "NO"}}));
  EXPECT_FALSE(core::any_as_bool(dispatcher->get_property("", "USE_FILEMAP", {})));
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("", "CACHE_DIR", {})), cache);
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("TPLUG", "CACHE_DIR", {})), cache);
  // The brace directly after the path shows that CACHE_DIR arrived alone: USE_FILEMAP, set in the
  // same call, stays with the dispatcher.
  EXPECT_NE(set_log(*dispatcher, "TPLUG").find("[{CACHE_DIR:" + cache + "}]"), std::string::npos);
  // A per-device directory for the second device only.
  const std::string own = folder_ / "own";
  dispatcher->set_property("TPLUG2", text_map({{"CACHE_DIR", own.c_str()}, {"USE_FILEMAP", "YES"}}));
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("TPLUG2", "CACHE_DIR", {})), own);
  // USE_FILEMAP=YES was given for TPLUG2 only, so the dispatcher's own value is still NO.
  EXPECT_FALSE(core::any_as_bool(dispatcher->get_property("", "USE_FILEMAP", {})));
  // A plugin created later starts with the directory.
  EXPECT_NE(set_log(*dispatcher, "TPLUG2").find("CACHE_DIR:" + own), std::string::npos);
}

TEST_F(Dispatcher, DefaultsOfDeviceIdEntriesReachANewPlugin) {
  auto dispatcher = from_file(plugin("TPLUG") + plugin("TPLUGX"));
  // TPLUGX.1 shares its leading letters with TPLUG. Matching on the prefix without the dot would
  // wrongly hand F=9 to the TPLUG plugin.
  dispatcher->set_property("TPLUG.1", text_map({{"E", "1"}}));
  dispatcher->set_property("TPLUG.2", text_map({{"E", "2"}}));
  dispatcher->set_property("TPLUGX.1", text_map({{"F", "9"}}));
  dispatcher->set_property("TPLUG", text_map({{"G", "0"}}));
  // Each id entry with its id, then the device's own defaults; TPLUGX.1 belongs to another device.
  EXPECT_EQ(set_log(*dispatcher, "TPLUG"), "[{DEVICE_NO:1,E:1}][{DEVICE_NO:2,E:2}][{G:0}]");
}

TEST_F(Dispatcher, EveryPluginIsUpdatedAndTheFirstRefusalRaised) {
  auto dispatcher = standard();
  // All three must exist before the setting, because only created plugins are pushed to. GFX is
  // left out on purpose and is checked through its description instead.
  dispatcher->get_or_create_plugin("ACC");
  dispatcher->get_or_create_plugin("TPLUG");
  dispatcher->get_or_create_plugin("TPLUG2");
  try {
    dispatcher->set_property("", text_map({{"K", "v"}}));
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    // The linked-in accelerator plugin comes first and knows no such property.
    EXPECT_NE(std::string(e.what()).find("Unsupported property of the device plugin: K"), std::string::npos)
        << e.what();
  }
  // ACC refused first, yet both later plugins received K=v: the error is held back until the
  // others have been updated.
  EXPECT_NE(set_log(*dispatcher, "TPLUG").find("K:v"), std::string::npos);
  EXPECT_NE(set_log(*dispatcher, "TPLUG2").find("K:v"), std::string::npos);
  // Descriptions keep the new value for plugins created later.
  EXPECT_EQ(core::any_as_string(dispatcher->device_descriptors().at("GFX").default_properties.at("K")), "v");
  // A plugin's own refusal reaches the caller unchanged.
  EXPECT_THROW(dispatcher->set_property("TPLUG", text_map({{"TEST_REJECT", "1"}})), core::general_error);
  // The refused value stays in the description; a refusal by the plugin does not roll the setting
  // back.
  EXPECT_EQ(dispatcher->device_descriptors().at("TPLUG").default_properties.count("TEST_REJECT"), 1u);
}

TEST_F(Dispatcher, ForwardsImportsContextsAndQueries) {
  auto dispatcher = standard();
  std::istringstream stream("blob");
  const int before = creations_();
  // A null context names no device, so the call fails before any plugin is created, which the
  // unchanged counter confirms.
  EXPECT_THROW(dispatcher->import_model_with_context(stream, device_context_handle(), {}),
               core::check_failure_error);
  EXPECT_EQ(creations_(), before);

  const compiled_model_handle imported = dispatcher->import_model(stream, "TPLUG.1", text_map({{"x", "1"}}));
  EXPECT_NE(imported.library(), nullptr);
  EXPECT_EQ(last_call(*dispatcher, "TPLUG"), "DEVICE_NO=1;x=1");
  // The context has no library of its own; the plugin to use is found through its device name
  // alone.
  device_context_handle context(std::make_shared<test_context>("TPLUG.2"), nullptr);
  dispatcher->import_model_with_context(stream, context, {});
  EXPECT_EQ(last_call(*dispatcher, "TPLUG"), "DEVICE_NO=2");

  const device_context_handle created = dispatcher->create_context("TPLUG", text_map({{"c", "1"}}));
  EXPECT_EQ(created->device_name(), "TPLUG.7");
  // This context came without a library, so it carries the plugin's and keeps that code loaded
  // while it is in use.
  EXPECT_EQ(created.library(), dispatcher->get_or_create_plugin("TPLUG").library());
  const device_context_handle own = dispatcher->get_default_context("TPLUG.4");
  EXPECT_EQ(last_call(*dispatcher, "TPLUG"), "DEVICE_NO=4");
  // The default context already has a library, and the dispatcher leaves it in place instead of
  // replacing it with the plugin's.
  EXPECT_NE(own.library(), dispatcher->get_or_create_plugin("TPLUG").library());
  EXPECT_NE(own.library(), nullptr);

  const query_result answer = dispatcher->query_model(nullptr, "TPLUG", {});
  EXPECT_EQ(answer, (query_result{{"first_op", "TPLUG"}}));
  EXPECT_TRUE(dispatcher->device_supports_caching("TPLUG"));
  EXPECT_TRUE(dispatcher->device_supports_caching("ACC"));
  // The graphics plugin stores and imports blobs once it has a device.
  if (!core::any_as_string_list(dispatcher->get_property("GFX", "DEVICES_AVAILABLE", {})).empty()) {
    EXPECT_TRUE(dispatcher->device_supports_caching("GFX"));
  }
}

TEST_F(Dispatcher, AliasDevicesAndTheirMembers) {
  // One property on the TPLUG entry has two effects: TALIAS becomes a device that forwards, and
  // TPLUG becomes hidden. An id suffix does not change the answer, so TALIAS.1 is an alias as
  // well.
  auto dispatcher = from_file(
      plugin("TPLUG", "<properties><property key='ALSO_REGISTERED_AS_DEVICE' value='TALIAS'/></properties>"));
  EXPECT_TRUE(dispatcher->is_alias_device("TALIAS"));
  EXPECT_TRUE(dispatcher->is_alias_device("TALIAS.1"));
  EXPECT_FALSE(dispatcher->is_alias_device("TPLUG"));
  EXPECT_FALSE(dispatcher->is_alias_device("NOPE"));
  EXPECT_TRUE(dispatcher->is_hidden_device("TPLUG"));
  EXPECT_FALSE(dispatcher->is_hidden_device("TALIAS"));
  // Per-device maps are for forwarding devices: the alias's plugin merges the entry of its
  // hardware device and passes the settings on.
  EXPECT_NO_THROW(dispatcher->set_property("TALIAS", text_map({{"DEVICE_PROPERTIES", "{TPLUG:{a:1}}"}})));
  EXPECT_NO_THROW(dispatcher->get_or_create_plugin("TALIAS"));
  EXPECT_TRUE(core::any_as_string_list(dispatcher->get_property("TALIAS", "DEVICES_AVAILABLE", {})).empty());
  EXPECT_NO_THROW(dispatcher->get_or_create_plugin("TPLUG"));
}

TEST_F(Dispatcher, ExtensionLibrariesAddedByPath) {
  auto dispatcher = create_plugin_dispatcher("");
  const host::wide_string symbols =
      host::utf8_to_wide(std::string(INFERIUM_LIBRARY_DIR) + "/libinferium_test_symbols.so");
  // The flag decides whether a library that yields no extensions is an error. The same library is
  // skipped with false and raises with true, while a default-constructed path is accepted even
  // with true.
  dispatcher->add_extensions_from_library({}, true);
  dispatcher->add_extensions_from_library(symbols, false);
  EXPECT_TRUE(dispatcher->extensions().empty());
  EXPECT_THROW(dispatcher->add_extensions_from_library(symbols, true), core::general_error);
  dispatcher->add_extensions_from_library(host::utf8_to_wide(extension_library), true);
  EXPECT_EQ(dispatcher->extensions().size(), 3u);
}

TEST(DispatcherPerDeviceProperties, NestedPerDeviceKeysAreRefusedOnEveryPath) {
  auto dispatcher = create_plugin_dispatcher("");
  // The per-device entry of the device itself holds the per-device key again.
  const core::property_map nesting = text_map({{"DEVICE_PROPERTIES", "{ACC:{DEVICE_PROPERTIES:1}}"}});
  EXPECT_THROW(dispatcher->get_property("ACC", "SUPPORTED_PROPERTIES", nesting), core::general_error);
  EXPECT_THROW(dispatcher->filter_properties_for_device("ACC", nesting, false), core::general_error);
  // The same rule for the slash form of the key: the entry for ACC also applies to ACC.1, and the
  // nested key is refused for being present, even with an empty map as its value.
  EXPECT_THROW(dispatcher->get_property("ACC.1", "SUPPORTED_PROPERTIES",
                                        text_map({{"DEVICE_PROPERTIES/ACC", "{DEVICE_PROPERTIES:{}}"}})),
               core::general_error);
}

// A plugin that keeps every property it is given and answers them back. Its factory waits at a
// gate until the test lets it go, so that settings can land while it is being created.
class keeping_plugin final : public refusing_plugin {
 public:
  void set_property(const core::property_map& properties) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later values replace earlier ones, so the map shows the order in which settings arrived. The
    // lock is needed because several threads may set properties.
    for (const auto& [key, value] : properties) kept_[key] = value;
  }
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override {
    {
      // The lock covers only the lookup and the copy of the value; names that were never set go to
      // the base class after it is released.
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = kept_.find(name);
      if (found != kept_.end()) return found->second;
    }
    return refusing_plugin::get_property(name, arguments);
  }

 private:
  mutable std::mutex mutex_;
  core::property_map kept_;
};

// Handshake between the factory and the test. The factory sets entered and the test sets released,
// both under the mutex, and the one condition variable announces either change.
struct creation_gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};
// Has to be at namespace scope, because the factory is registered as a plain function pointer and
// can capture nothing.
creation_gate gate;

// Runs on the creating thread. Waiting gives up the mutex, so the test can take it to see entered
// and to set released. If the time runs out, the plugin is still built and the expectations decide
// the outcome.
void make_gated_plugin(std::shared_ptr<plugin_interface>& plugin) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.entered = true;
  gate.changed.notify_all();
  // Bounded, so that a fault shows as a failed expectation and not as a hung test.
  gate.changed.wait_for(lock, std::chrono::seconds(30), [] { return gate.released; });
  plugin = std::make_shared<keeping_plugin>();
}

TEST(DispatcherConcurrency, PropertiesSetWhileAPluginIsCreatedReachIt) {
  {
    // The gate outlives a single run, so flags left from a repeated test would let the factory
    // straight through.
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.entered = false;
    gate.released = false;
  }
  // Needs a shared owner, since creating a plugin fails without one; the ownership test below
  // shows this.
  auto dispatcher = std::make_shared<plugin_dispatcher>();
  plugin_descriptor descriptor(&make_gated_plugin, text_map({{"K0", "default"}}), nullptr);
  dispatcher->register_plugin_descriptor("GATED", descriptor);

  plugin_handle created;
  std::string creation_error;
  std::thread creator([&] {
    // An exception leaving a thread function would end the process, so its text is kept and shown
    // by the assertion after the join.
    try {
      created = dispatcher->get_or_create_plugin("GATED");
    } catch (const std::exception& e) {
      creation_error = e.what();
    }
  });
  bool entered = false;
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    entered = gate.changed.wait_for(lock, std::chrono::seconds(30), [] { return gate.entered; });
  }
  // Must not be an ASSERT: returning early would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_TRUE(entered);
  // The creator has read the description and waits inside the factory: every setting below
  // lands in between.
  constexpr int setter_count = 7;
  std::vector<std::thread> setters;
  // Keys start at K1 because K0 is kept for overwriting a default.
  for (int t = 1; t <= setter_count; ++t) {
    // The counter is captured by value because it changes while the threads run. The dispatcher
    // may be captured by reference, as the threads are joined before it goes away.
    setters.emplace_back([&dispatcher, t] {
      const std::string key = "K" + std::to_string(t);
      const std::string value = "set by " + std::to_string(t);
      dispatcher->set_property("GATED", text_map({{key.c_str(), value.c_str()}}));
    });
  }
  // These joins finish while the factory is still held, so set_property must not wait for the
  // creation to end.
  for (std::thread& setter : setters) setter.join();
  // The creator already holds K0=default from the description. Passing on only that earlier copy
  // would lose this change.
  dispatcher->set_property("GATED", text_map({{"K0", "changed"}}));
  {
    // Set under the mutex so that the factory cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  // The handle and the error text are written by the creator thread and may be read only after
  // this join.
  creator.join();

  ASSERT_NE(created.plugin(), nullptr) << creation_error;
  EXPECT_EQ(core::any_as_string(created.get_property("K0", {})), "changed");
  for (int t = 1; t <= setter_count; ++t) {
    // With t = 3, K3 must read "set by 3": no setting may be lost, although seven threads changed
    // the same description at once.
    EXPECT_EQ(core::any_as_string(created.get_property("K" + std::to_string(t), {})),
              "set by " + std::to_string(t));
  }
  // A setting after creation is pushed to the plugin as before.
  dispatcher->set_property("GATED", text_map({{"K1", "later"}}));
  EXPECT_EQ(core::any_as_string(dispatcher->get_property("GATED", "K1", {})), "later");
}

TEST(DispatcherOwnership, ADispatcherWithoutASharedOwnerCreatesNothing) {
  // Lives on the stack, so no shared_ptr owns it. Creation needs shared ownership of the
  // dispatcher, which the plugin can later hand back through get_dispatcher, and so it throws
  // std::bad_weak_ptr.
  plugin_dispatcher dispatcher;
  dispatcher.register_builtin_plugins();
  EXPECT_THROW(dispatcher.get_or_create_plugin("ACC"), std::bad_weak_ptr);
  // The second call must fail in the same way, showing that the first left behind no half-created
  // plugin for ACC.
  EXPECT_THROW(dispatcher.get_or_create_plugin("ACC"), std::bad_weak_ptr);
}

}  // namespace
}  // namespace inferium::dispatcher
