// Support operations of the direct route's execution graph: property pairs and their insertion,
// lookups that fall back to kept values, prefix tests and per-device property maps.
#include "inferium/runtime/execution_graph_support.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/plugin/device_plugin.hpp"

namespace inferium::testing {
namespace {

TEST(ExecutionGraphSupport, InsertionKeepsTheFirstEntryOfAName) {
  plugin::graph_property_map map;
  // An entry is a getter over the options and a mutability. The two differ in both, so the test
  // can tell which of them the map kept.
  plugin::graph_property_entry a{[](const plugin::option_set&) { return core::any_value("a"); }, 0};
  plugin::graph_property_entry b{[](const plugin::option_set&) { return core::any_value("b"); }, 1};
  plugin::insert_graph_property_pairs(map, {plugin::make_graph_property_pair("X", a)});
  // "X" is already present, so its second entry is dropped and not written over the first, while
  // the new name "Y" goes in. The map ends with two entries, and the lookup of "X" still answers
  // "a".
  plugin::insert_graph_property_pairs(
      map, {plugin::make_graph_property_pair("X", b), plugin::make_graph_property_pair("Y", b)});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("X").mutability, 0);
  EXPECT_EQ(map.at("Y").mutability, 1);
  auto p = std::dynamic_pointer_cast<plugin::device_plugin>(plugin::make_device_plugin());
  const auto options = p->options_copy();
  core::property_map given;
  given.emplace("KEPT", core::any_value("k"));
  EXPECT_EQ(core::any_as_string(plugin::graph_property_lookup(map, given, options, "X")), "a");
  EXPECT_EQ(core::any_as_string(plugin::graph_property_lookup(map, given, options, "KEPT")), "k");
  // The message has to be examined, so the exception is caught by hand; FAIL() covers a lookup
  // that returns normally.
  try {
    plugin::graph_property_lookup(map, given, options, "MISSING");
    FAIL() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("MISSING"), std::string::npos);
  }
}

TEST(ExecutionGraphSupport, PairsAndPrefixes) {
  const auto text = plugin::make_text_property_pair("NAME", "value");
  EXPECT_EQ(text.first, "NAME");
  EXPECT_EQ(core::any_as_string(text.second), "value");
  const auto flag = plugin::make_bool_property_pair("FLAG", true);
  EXPECT_TRUE(core::any_as_bool(flag.second));
  struct row {
    const char* text;
    const char* prefix;
    bool result;
  };
  // The row with "AC" has a text shorter than its prefix, which must give false without reading
  // past the end of the text. An empty prefix matches even an empty text.
  for (const auto& r : {row{"ACC.1", "ACC", true}, row{"AC", "ACC", false}, row{"GFX", "ACC", false},
                        row{"ACC", "", true}, row{"", "", true}}) {
    EXPECT_EQ(plugin::text_begins_with(r.text, r.prefix), r.result) << r.text << " / " << r.prefix;
  }
}

TEST(ExecutionGraphSupport, DeviceMapsNeedALiveDispatcherAndTakeOwnOverrides) {
  // This plugin is made directly and belongs to no dispatcher, while building the maps needs one
  // that is alive; the call fails with a checked error.
  auto lonely = plugin::make_device_plugin();
  EXPECT_THROW(plugin::build_device_property_maps(*lonely, "ACC", {}), core::check_failure_error);
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto acc = dispatcher->get_or_create_plugin("ACC");
  core::property_map properties;
  properties.emplace("ACC_PLATFORM", core::any_value("3720"));
  // "ACC" is listed twice but yields one map, so the size is 2. The entry with the plugin's prefix
  // reaches "ACC.0" as well as the bare name.
  const auto maps = plugin::build_device_property_maps(*acc.plugin(), "ACC,ACC.0,ACC", properties);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(core::any_as_string(maps.at("ACC").at("ACC_PLATFORM")), "3720");
  EXPECT_EQ(core::any_as_string(maps.at("ACC.0").at("ACC_PLATFORM")), "3720");
}

}  // namespace
}  // namespace inferium::testing
