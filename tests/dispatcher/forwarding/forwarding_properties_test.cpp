/*
 * Checks which properties the forwarding plugin keeps for itself, which it passes on, and to which
 * device they go. The fake core records forwarded sets in set_calls as pairs of full device name
 * and property map, so a test can see both the target and the exact content. Other tests give the
 * fake core instances and identities, then read back the device order or the groups the plugin
 * forms from them. Malformed or contradictory input has to throw.
 */
#include <gtest/gtest.h>

#include "forwarding_dispatcher_fake.hpp"

namespace inferium::testing {
namespace {

// One device type with three instances, so the full names run from T.0 to T.2 and the index alone
// decides the target.
struct one_type : forwarding_setup {
  one_type() {
    core->instances["T"] = {"0", "1", "2"};
    plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  }
};

TEST(ForwardingProperties, IndexAloneForwardsNothing) {
  one_type setup;
  // The index is the plugin's own key: it stays in the store and picks the target of later calls.
  setup.plugin->set_property({{forwarding_index_key, core::any_value("2")}});
  EXPECT_TRUE(setup.core->set_calls.empty());
  EXPECT_EQ(host::any_as_uint64(setup.plugin->get_property(forwarding_index_key, {})), 2u);
  setup.plugin->set_property({{"HW_SETTING", core::any_value("v")}});
  ASSERT_EQ(setup.core->set_calls.size(), 1u);
  // The stored index 2 selects T.2, and the forwarded map holds HW_SETTING alone because the index
  // isn't sent along.
  EXPECT_EQ(setup.core->set_calls[0].first, "T.2");
  EXPECT_EQ(setup.core->set_calls[0].second.size(), 1u);
  // The answer has the form device:key, which shows that reads follow the stored index as writes
  // do.
  EXPECT_EQ(core::any_as_string(setup.plugin->get_property("OTHER", {})), "T.2:OTHER");
}

TEST(ForwardingProperties, PerCallIndexStoresTheFallbackUnderThatIndex) {
  forwarding_setup setup;
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  // The list is written with the call index key but read back below with the ordinary index key;
  // both address the same slot "1".
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("1")}, {forwarding_fallback_key, texts({"T", "X"})}});
  EXPECT_TRUE(setup.plugin->has_configured_property(forwarding_fallback_key, "1"));
  EXPECT_FALSE(setup.plugin->has_configured_property(forwarding_fallback_key, ""));
  EXPECT_FALSE(setup.plugin->has_configured_property(forwarding_fallback_key, "0"));
  core::any_value read =
      setup.plugin->get_property(forwarding_fallback_key, {{forwarding_index_key, core::any_value("1")}});
  EXPECT_EQ(core::any_as_string_list(read), (std::vector<std::string>{"T", "X"}));
  // Without an index the read uses index 0, which has no list of its own, and there is no common
  // list to fall back on, so it throws.
  EXPECT_ANY_THROW(setup.plugin->get_property(forwarding_fallback_key, {}));
}

TEST(ForwardingProperties, PrioritiesOrderTheDevices) {
  struct row {
    std::vector<std::string> priorities;
    std::vector<std::string> order;
  };
  // Lower numbers go first, so A:2 and B:1 give B, A and then the unnamed C. Equal numbers keep
  // the order in which they were listed, as B:5, A:5 shows. A priority that is no number is
  // accepted, and A:x comes ahead of B:1.
  for (const row& r : std::vector<row>{{{"A:2", "B:1"}, {"B", "A", "C"}},
                                       {{"C:0"}, {"C"}},
                                       {{"B:5", "A:5"}, {"B", "A"}},
                                       {{"A:x", "B:1"}, {"A", "B"}}}) {
    forwarding_setup setup;
    setup.plugin->set_property({{forwarding_devices_key, texts({"A", "B", "C"})}});
    setup.plugin->set_property({{forwarding_priorities_key, texts(r.priorities)}});
    std::vector<std::string> order = setup.plugin->device_order();
    // Unnamed devices come last, in the set's own order; the named front is compared.
    ASSERT_GE(order.size(), r.order.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + r.order.size()), r.order);
  }
}

TEST(ForwardingProperties, BadPriorityTextsAreRefused) {
  // An entry needs a name and a priority around exactly one colon: "A" has none, "A:1:2" has two
  // and the empty text has nothing to split.
  for (const char* text : {"A", "A:1:2", ""}) {
    forwarding_setup setup;
    EXPECT_THROW(setup.plugin->set_property({{forwarding_priorities_key, texts({text})}}),
                 core::check_failure_error)
        << text;
  }
}

TEST(ForwardingProperties, DeviceSetChangeDecidesInvalidation) {
  forwarding_setup setup;
  setup.core->instances["A"] = {"0"};
  setup.core->instances["B"] = {"0"};
  // Devices with equal identities share a group; 1 and 2 differ, so A and B start as two groups.
  setup.core->identities["A.0"] = identity_with(1);
  setup.core->identities["B.0"] = identity_with(2);
  setup.plugin->set_property(
      {{forwarding_devices_key, texts({"A", "B"})}, {forwarding_fallback_key, texts({"A", "B"})}});
  EXPECT_EQ(setup.plugin->get_device_groups().size(), 2u);
  // Now both devices look alike and a fresh grouping would give one group. The answer of 2 after
  // the reordered list therefore proves that the cached groups were used.
  setup.core->identities["B.0"] = identity_with(1);
  setup.plugin->set_property({{forwarding_devices_key, texts({"B", "A"})}});
  EXPECT_EQ(setup.plugin->get_device_groups().size(), 2u);  // same set: cache kept
  setup.core->instances["C"] = {"0"};
  setup.core->identities["C.0"] = identity_with(1);
  // C makes it a different set, which drops the cache. All three identities are 1 by now, so the
  // new grouping gives a single group.
  setup.plugin->set_property({{forwarding_devices_key, texts({"A", "B", "C"})}});
  setup.plugin->set_property({{forwarding_priorities_key, texts({"A:1", "B:2", "C:3"})}});
  EXPECT_EQ(setup.plugin->get_device_groups().size(), 1u);
}

TEST(ForwardingProperties, DeviceListNamesEveryGroup) {
  one_type setup;
  // The instances were given no identities here and still count as three separate groups, listed
  // by index.
  EXPECT_EQ(core::any_as_string_list(setup.plugin->get_property(available_devices_key, {})),
            (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(core::any_as_string(setup.plugin->get_property(forwarding_call_index_key,
                                                           {{forwarding_index_key, core::any_value("2")}})),
            "2");
}

TEST(ForwardingProperties, SupportedListsAlwaysHoldTheIndexKeys) {
  one_type setup;
  auto names = [](const core::any_value& value) {
    std::vector<std::string> out;
    for (const auto& entry : core::any_as_property_name_list(value)) out.push_back(entry.name);
    return out;
  };
  // HW_ONLY is reported by the hardware device and the plugin appends its own key after it. The
  // public list gets the index key, the internal one the call index key.
  EXPECT_EQ(names(setup.plugin->get_property(supported_properties_key, {})),
            (std::vector<std::string>{"HW_ONLY", forwarding_index_key}));
  auto internal = setup.plugin->get_property(internal_supported_properties_key, {});
  EXPECT_EQ(names(internal), (std::vector<std::string>{"HW_ONLY", forwarding_call_index_key}));
  EXPECT_EQ(core::any_as_property_name_list(internal).back().attribute, 2u);
}

TEST(ForwardingProperties, DeviceEntriesOfThePrimaryAreMerged) {
  one_type setup;
  core::property_map nested = {{"N", core::any_value("1")}};
  // N arrives twice, once inside the entry for T and once on its own. Equal values merge into one;
  // the next test shows that different values are refused.
  setup.plugin->set_property({{forwarding_fallback_key, texts({"T"})},
                              {"DEVICE_PROPERTIES/T", core::any_value::from_map_copy(nested)},
                              {"N", core::any_value("1")}});
  ASSERT_EQ(setup.core->set_calls.size(), 1u);
  // No index was given or stored, so the call goes to instance 0.
  EXPECT_EQ(setup.core->set_calls[0].first, "T.0");
  EXPECT_EQ(core::any_as_string(setup.core->set_calls[0].second.at("N")), "1");
  EXPECT_EQ(setup.core->set_calls[0].second.count(forwarding_fallback_key), 0u);
  // The per-device entry itself does not reach the hardware device.
  EXPECT_EQ(setup.core->set_calls[0].second.count("DEVICE_PROPERTIES/T"), 0u);
  // Three keys went in and N alone comes out: the fallback list is stripped and the device entry
  // is unpacked.
  EXPECT_EQ(setup.core->set_calls[0].second.size(), 1u);
}

TEST(ForwardingProperties, ConflictingOrMalformedDeviceEntriesAreRefused) {
  one_type conflict;
  core::property_map nested = {{"N", core::any_value("1")}};
  // The nested N is 1 and the plain N is 2, and neither takes precedence, so the call fails.
  EXPECT_THROW(conflict.plugin->set_property({{forwarding_fallback_key, texts({"T"})},
                                              {"DEVICE_PROPERTIES/T", core::any_value::from_map_copy(nested)},
                                              {"N", core::any_value("2")}}),
               core::check_failure_error);
  one_type malformed;
  // A device entry has to hold a property map, since its content is merged into the forwarded one;
  // plain text has nothing to merge.
  EXPECT_THROW(malformed.plugin->set_property({{forwarding_fallback_key, texts({"T"})},
                                               {"DEVICE_PROPERTIES/T", core::any_value("not a map")}}),
               core::check_failure_error);
}

TEST(ForwardingProperties, ForwardingWithoutDispatcherIsRefused) {
  // Built by hand instead of through forwarding_setup, so the plugin has a name but no dispatcher
  // to forward through.
  auto plugin = std::make_shared<forwarding_plugin>();
  plugin->set_device_name("FWD");
  EXPECT_THROW(plugin->set_property({{"HW", core::any_value("1")}}), core::check_failure_error);
  EXPECT_THROW(plugin->get_property("HW", {}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::testing
