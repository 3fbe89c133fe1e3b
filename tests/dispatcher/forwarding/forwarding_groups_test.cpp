/*
 * Checks how the forwarding plugin turns device types, their instances and a fallback list into
 * groups of hardware devices, one group per logical device. A test fills the fake dispatcher's
 * maps, sets the device list and usually a fallback list as properties, then compares
 * get_device_groups with the expected names. With one type, each instance gets its own group; with
 * two types, instances of equal identity share one, ordered by the fallback list. The maps should
 * be ready before the first call for groups, because the result is cached.
 */
#include <gtest/gtest.h>

#include "forwarding_dispatcher_fake.hpp"

namespace inferium::testing {
namespace {

using groups = std::vector<device_group>;

// No identity is entered here: with a single type the names come from the instance ids alone, so
// ids "0" and "1" give T.0 and T.1.
TEST(ForwardingGroups, OneTypeGivesOneGroupPerInstance) {
  forwarding_setup setup;
  setup.core->instances["T"] = {"0", "1"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"T.0"}, {"T.1"}}));
}

// An empty id adds no dot, so the name is "T" and not "T.".
TEST(ForwardingGroups, EmptyInstanceIdGivesTheBareName) {
  forwarding_setup setup;
  setup.core->instances["T"] = {""};
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"T"}}));
}

// The call index matches the instance id, not the position: T.1 is the only group, at position 0,
// yet the list set for "1" applies to it. The text is split at the space, T becomes T.1, and X
// stays as written although the dispatcher does not know it.
TEST(ForwardingGroups, OneTypeWithConfiguredFallbackText) {
  forwarding_setup setup;
  setup.core->instances["T"] = {"1"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("1")}, {forwarding_fallback_key, core::any_value("T X")}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"T.1", "X"}}));
}

TEST(ForwardingGroups, OneTypeWithConfiguredFallbackList) {
  forwarding_setup setup;
  setup.core->instances["T"] = {"0", "1"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("1")}, {forwarding_fallback_key, texts({"X", "T"})}});
  // T.0 has no list under its own index and stays alone, while X keeps its place ahead of T.1.
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"T.0"}, {"X", "T.1"}}));
}

// The instance ids differ (0 and 1) while the identities are equal, so a merge of A.0 and B.1 can
// come only from the identity.
struct two_types : forwarding_setup {
  two_types() {
    core->instances["A"] = {"0"};
    core->instances["B"] = {"1"};
    core->identities["A.0"] = identity_with(5);
    core->identities["B.1"] = identity_with(5);
    plugin->set_property({{forwarding_devices_key, texts({"A", "B"})}});
  }
};

TEST(ForwardingGroups, SameIdentityMergesAndFallbackOrderIsWrittenBack) {
  two_types setup;
  EXPECT_EQ(setup.plugin->device_order(), (std::vector<std::string>{"A", "B"}));
  setup.plugin->set_property(
      {{forwarding_call_index_key, core::any_value("0")}, {forwarding_fallback_key, texts({"B", "A"})}});
  // The fallback list B, A decides the order inside the group, although the device order is A, B.
  // The first member then becomes the primary device.
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"B.1", "A.0"}}));
  core::any_value written = setup.plugin->find_configured_property(forwarding_fallback_key, "0");
  EXPECT_EQ(core::any_as_string(written), "B A");
  EXPECT_EQ(setup.plugin->get_fallback_device(0), std::string(forwarding_list_prefix) + "B.1,A.0");
  EXPECT_EQ(setup.plugin->get_primary_device(0), "B.1");
}

TEST(ForwardingGroups, DifferentIdentitiesStaySeparate) {
  two_types setup;
  // Now 6 against 5, so nothing merges. The one list, set without an index, serves both groups,
  // and a group of one is named without the list prefix.
  setup.core->identities["B.1"] = identity_with(6);
  setup.plugin->set_property({{forwarding_fallback_key, texts({"A", "B"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"A.0"}, {"B.1"}}));
  EXPECT_EQ(setup.plugin->get_fallback_device(1), "B.1");
}

TEST(ForwardingGroups, UnknownFallbackTypeIsDroppedAndEmptyListTakesFirstInstance) {
  two_types setup;
  setup.core->instances["C"] = {"0"};
  setup.core->identities["C.0"] = identity_with(9);
  // C is outside the device order and its identity 9 differs from 5, so it leaves no trace. With
  // the empty list below, the group holds just A.0, not both members.
  setup.plugin->set_property({{forwarding_fallback_key, texts({"C", "A"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"A.0"}}));
  setup.plugin->set_property({{forwarding_fallback_key, texts({})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"A.0"}}));
}

// The fallback list of the merged A.0/B.1 device against types outside the device order: X has an
// instance of the same identity, H an instance whose identity cannot be read, C only another identity.
TEST(ForwardingGroups, FallbackListStartsAtAnOwnTypeAndTurnsBareAfterAnUnreadableIdentity) {
  struct row {
    std::vector<std::string> list;
    device_group group;
    std::string written;
  };
  // In {"H", "B", "X"}, H comes before any own type and is dropped, B gives B.1, and X shares
  // identity 5, giving X.0. In {"A", "H", "B", "C"}, H cannot be identified after A.0, so it and
  // everything behind it stay bare, even C. In {"A", "C", "X"}, C is readable but different, so it
  // is dropped and X is still resolved.
  const row rows[] = {
      {{"A", "H"}, {"A.0", "H"}, "A H"},        {{"X", "A"}, {"A.0"}, "A"},
      {{"H", "B", "X"}, {"B.1", "X.0"}, "B X"}, {{"A", "H", "B", "C"}, {"A.0", "H", "B", "C"}, "A H B C"},
      {{"A", "C", "X"}, {"A.0", "X.0"}, "A X"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.written);
    // A new setup per row, because groups are cached and the shortened list is written back into
    // the configuration.
    two_types setup;
    setup.core->instances["X"] = {"0"};
    setup.core->identities["X.0"] = identity_with(5);
    setup.core->instances["H"] = {"0"};
    setup.core->instances["C"] = {"0"};
    setup.core->identities["C.0"] = identity_with(9);
    setup.plugin->set_property({{forwarding_fallback_key, texts(r.list)}});
    EXPECT_EQ(setup.plugin->get_device_groups(), (groups{r.group}));
    EXPECT_EQ(core::any_as_string(setup.plugin->find_configured_property(forwarding_fallback_key, "0")),
              r.written);
  }
}

TEST(ForwardingGroups, FailingTypesAndIdentitiesAreSkipped) {
  two_types setup;
  // Now B.1 has no identity and type A cannot list its instances. Each failure removes just its
  // own entry, which leaves B.2.
  setup.core->identities.erase("B.1");
  setup.core->instances.erase("A");
  setup.core->instances["B"] = {"1", "2"};
  setup.core->identities["B.2"] = identity_with(1);
  setup.plugin->set_property({{forwarding_fallback_key, texts({"B"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"B.2"}}));
}

TEST(ForwardingGroups, ResultIsCachedUntilTheConfigurationChanges) {
  forwarding_setup setup;
  setup.core->instances["T"] = {"0"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  setup.plugin->get_device_groups();
  // The dispatcher now reports a second instance, but the plugin does not ask again until the
  // device list really changes, as it does with U below.
  setup.core->instances["T"] = {"0", "1"};
  EXPECT_EQ(setup.plugin->get_device_groups().size(), 1u);
  setup.plugin->set_property({{forwarding_devices_key, texts({"T"})}});  // same set: still cached
  EXPECT_EQ(setup.plugin->get_device_groups().size(), 1u);
  setup.core->instances["U"] = {"0"};
  setup.plugin->set_property({{forwarding_devices_key, texts({"U"})}});
  EXPECT_EQ(setup.plugin->get_device_groups(), (groups{{"U.0"}}));
}

TEST(ForwardingGroups, ErrorsNameWhatWasWrong) {
  forwarding_setup unconfigured;
  EXPECT_THROW(unconfigured.plugin->get_device_groups(), core::check_failure_error);
  // No group and no order: the primary device is refused rather than read from an empty list.
  EXPECT_THROW(unconfigured.plugin->get_primary_device(0), core::check_failure_error);

  two_types no_fallback;
  // Two types need a fallback list; a single type, as in the first test, does not.
  EXPECT_ANY_THROW(no_fallback.plugin->get_device_groups());

  two_types no_identity;
  // Skipping unreadable identities leaves no group at all here, and that is an error rather than
  // an empty result.
  no_identity.core->identities.clear();
  no_identity.plugin->set_property({{forwarding_fallback_key, texts({"A"})}});
  EXPECT_THROW(no_identity.plugin->get_device_groups(), core::check_failure_error);

  forwarding_setup one;
  one.core->instances["T"] = {"0"};
  one.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  // One instance makes 0 the only valid index, so 1 is the first one past the end.
  EXPECT_THROW(one.plugin->get_fallback_device(1), core::check_failure_error);
  EXPECT_THROW(one.plugin->get_primary_device(1), core::check_failure_error);

  // This plugin has neither a dispatcher nor a device list.
  auto orphan = std::make_shared<forwarding_plugin>();
  orphan->set_device_name("FWD");
  EXPECT_THROW(orphan->get_device_groups(), core::check_failure_error);
}

TEST(ForwardingGroups, OrderLengthMustMatchTheDevices) {
  two_types setup;
  // The constructor already set two devices, so this longer list meets an earlier configuration. C
  // also has no instances, but that alone is not refused: a type that fails to list is skipped, as
  // the test of failing types shows.
  setup.plugin->set_property({{forwarding_devices_key, texts({"A", "B", "C"})}});
  setup.plugin->set_property({{forwarding_fallback_key, texts({"A"})}});
  EXPECT_THROW(setup.plugin->get_device_groups(), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::testing
