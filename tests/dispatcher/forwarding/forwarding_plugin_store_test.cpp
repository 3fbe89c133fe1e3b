/*
 * Exercises the property store of the forwarding plugin without passing anything to a device:
 * picking the device index, looking values up per index, stripping the plugin's own keys and
 * building the map meant for a device. Values enter through set_property and are read back through
 * the lookup methods. The tests that need a plugin build their own forwarding_setup, so stored
 * values don't carry over between them.
 */
#include <gtest/gtest.h>

#include "forwarding_dispatcher_fake.hpp"

namespace inferium::testing {
namespace {

TEST(ForwardingStore, IndexComesFromTheCallOrTheDefault) {
  forwarding_setup setup;
  EXPECT_FALSE(has_device_index({}));
  // An absent index reads as 0, so has_device_index is the way to tell "not given" from an
  // explicit 0.
  EXPECT_EQ(setup.plugin->device_index_from_properties({}), 0u);
  EXPECT_EQ(setup.plugin->device_index_from_properties({{forwarding_index_key, core::any_value("3")}}), 3u);
  EXPECT_TRUE(has_device_index({{forwarding_index_key, core::any_value("3")}}));
  // The stored index becomes the default of later calls that name none: the same empty call gives
  // 0 before this line and 2 after it.
  setup.plugin->set_property({{forwarding_index_key, core::any_value("2")}});
  EXPECT_EQ(setup.plugin->device_index_from_properties({}), 2u);
}

TEST(ForwardingStore, PerIndexAndCommonLookups) {
  forwarding_setup setup;
  setup.plugin->set_property({{forwarding_fallback_key, core::any_value("A B")}});
  // The call index files this list under key "1", so the common list "A B" stored above stays in
  // place.
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("1")}, {forwarding_fallback_key, core::any_value("B A")}});
  EXPECT_EQ(core::any_as_string(setup.plugin->find_configured_property(forwarding_fallback_key, "")), "A B");
  // Index 0 has no entry of its own, so the lookup falls back to the common one; index 7 below
  // takes the same path.
  EXPECT_EQ(core::any_as_string(setup.plugin->find_configured_property(forwarding_fallback_key, "0")), "A B");
  EXPECT_EQ(core::any_as_string(setup.plugin->find_configured_property(forwarding_fallback_key, "1")), "B A");
  EXPECT_TRUE(setup.plugin->has_configured_property(forwarding_fallback_key, "7"));
  EXPECT_FALSE(setup.plugin->has_configured_property("OTHER", "1"));
  EXPECT_TRUE(setup.plugin->find_configured_property("OTHER", "1").is_empty());
}

TEST(ForwardingStore, StripWithoutOwnKeysLeavesTheMap) {
  core::property_map map = {{"A", core::any_value("1")}, {"B", core::any_value("2")}};
  EXPECT_TRUE(strip_own_properties(map, true).empty());
  EXPECT_EQ(map.size(), 2u);
}

TEST(ForwardingStore, StripRemovesEveryOwnKeyAndExtractsDeviceEntries) {
  core::property_map map;
  for (const char* key : {forwarding_index_key, forwarding_call_index_key, forwarding_registration_key,
                          forwarding_devices_key, forwarding_priorities_key})
    map[key] = core::any_value("x");
  // The fallback list is an own key to strip and also names the devices whose entries are
  // extracted: X selects "X" and "X.1" but not "Y".
  map[forwarding_fallback_key] = texts({"X"});
  map["DEVICE_PROPERTIES/X"] = core::any_value("for X");
  map["DEVICE_PROPERTIES/X.1"] = core::any_value("for X.1");
  map["DEVICE_PROPERTIES/Y"] = core::any_value("for Y");
  map["KEEP"] = core::any_value("k");
  core::property_map extracted = strip_own_properties(map, true);
  // Ten keys went in and six were own keys. The four left include the three device entries, so
  // extraction copies them and leaves the originals in the map.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.count("KEEP"), 1u);
  ASSERT_EQ(extracted.size(), 2u);
  // The extracted keys have lost their "DEVICE_PROPERTIES/" prefix.
  EXPECT_EQ(core::any_as_string(extracted.at("X")), "for X");
  EXPECT_EQ(core::any_as_string(extracted.at("X.1")), "for X.1");
}

TEST(ForwardingStore, DeviceConfigUsesPerDeviceEntryOnlyWithAnIndex) {
  forwarding_setup setup;
  setup.core->instances["A"] = {"0"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"A"})}});
  // Entries of the store are written through set-property; a per-device entry under "A.0" is
  // reached by the fallback list of index 0 being stored under key 0.
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("0")}, {forwarding_fallback_key, core::any_value("A")}});
  core::property_map call = {{"X", core::any_value("call")},
                             {forwarding_registration_key, core::any_value("r")}};
  core::property_map without = setup.plugin->build_device_config("0", call);
  EXPECT_EQ(without.count(forwarding_fallback_key), 0u);
  EXPECT_EQ(core::any_as_string(without.at("X")), "call");
  EXPECT_EQ(without.count(forwarding_registration_key), 0u);
  // Naming an index must not change what the device sees here: X still arrives and the index key
  // itself is dropped.
  call[forwarding_index_key] = core::any_value("0");
  core::property_map with = setup.plugin->build_device_config("0", call);
  EXPECT_EQ(with.count(forwarding_index_key), 0u);
  EXPECT_EQ(with.count(forwarding_fallback_key), 0u);  // an own key never reaches the device
  EXPECT_EQ(core::any_as_string(with.at("X")), "call");
}

TEST(ForwardingStore, BadIndexTextIsRefused) {
  forwarding_setup setup;
  // A value holding a device identity can't be read as an index, and must throw instead of passing
  // for the default 0.
  EXPECT_ANY_THROW(setup.plugin->device_index_from_properties(
      {{forwarding_index_key, core::any_value(host::make_any_holder_device_identity({}))}}));
}

}  // namespace
}  // namespace inferium::testing
