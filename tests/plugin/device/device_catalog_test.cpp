/*
 * Builds device catalogs over fake back-ends and checks which one becomes active and how devices,
 * platform names and log levels are then resolved. A catalog takes a list of back-end kinds and
 * asks the lister maker of each for devices while it is constructed. Most queries then go to the
 * active back-end, and without one they give empty answers or throw. The fake back-end must
 * therefore be in place before the catalog is built.
 */
#include "inferium/plugin/device_catalog.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "tests/plugin/device/fake_backend.hpp"

namespace inferium::testing {
namespace {

using plugin::device_catalog;

// The tests change the level of the process-wide default logger, so the restore member puts it
// back after each test and keeps one test's level out of the next.
class DeviceCatalog : public ::testing::Test {
 protected:
  plugin::option_set options{device_test_registry()};
  scoped_log_level_restore restore;
};

TEST_F(DeviceCatalog, WithoutDevicesTheCatalogIsBuiltAndAnswersEmpty) {
  scoped_fake_backend backend({});
  // The level is raised before construction because the messages checked below are written while
  // the catalog is being built.
  level_zero::default_logger().level = 3;
  ::testing::internal::CaptureStdout();
  const device_catalog catalog({0}, options);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(std::string(plugin::catalog_no_backend_message)), std::string::npos) << log;
  EXPECT_NE(log.find("level zero device kind"), std::string::npos) << log;
  EXPECT_TRUE(catalog.list_device_ids().empty());
  EXPECT_EQ(catalog.backend_name(), "");
  EXPECT_EQ(catalog.get_device(""), nullptr);
  EXPECT_FALSE(catalog.has_feature_a() || catalog.has_feature_b() || catalog.has_feature_c());
  EXPECT_FALSE(catalog.active_backend());
  // Plain queries have an empty answer without a back-end, but a native handle or back-end value
  // has none, so these two throw.
  EXPECT_THROW(catalog.native_handle(), core::general_error);
  EXPECT_THROW(catalog.backend_value(), core::general_error);
}

TEST_F(DeviceCatalog, AKindWithoutAListerIsLoggedAndSkipped) {
  level_zero::default_logger().level = 3;
  ::testing::internal::CaptureStdout();
  // Neither kind ends the construction: kind 1 is logged by its name, kind 7 as an unknown id, and
  // the catalog ends up without a back-end.
  const device_catalog catalog({1, 7}, options);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("kind-1 back-end"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown back-end id"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(plugin::catalog_no_backend_message)), std::string::npos) << log;
  EXPECT_FALSE(catalog.active_backend());
}

TEST_F(DeviceCatalog, TheFirstListerWithDevicesBecomesActive) {
  scoped_fake_backend backend({"3720", "4000.1"});
  device_catalog catalog({0, 0}, options);
  // Listing kind 0 twice makes two listers. The vector made keeps a reference to each, so a use
  // count of 1 for the second means that the catalog holds none.
  ASSERT_EQ(backend.made.size(), 2u);
  EXPECT_EQ(catalog.active_backend().get(), backend.made[0].get());
  // The second lister is dropped once the catalog is built.
  EXPECT_EQ(backend.made[1].use_count(), 1);
  EXPECT_EQ(catalog.list_device_ids(), (std::vector<std::string>{"3720", "4000.1"}));
  EXPECT_EQ(catalog.backend_name(), "FAKEBE");
  EXPECT_EQ(catalog.native_handle(), 0xc0ffeeu);
  EXPECT_EQ(catalog.backend_value(), 4242u);
  EXPECT_TRUE(catalog.has_feature_a() && catalog.has_feature_b() && catalog.has_feature_c());
  plugin::option_registry registry;
  catalog.register_backend_options(registry);
  EXPECT_EQ(backend.made[0]->registrations, 1);
}

TEST_F(DeviceCatalog, LooksDevicesUpByIdOrTakesTheDefault) {
  scoped_fake_backend backend({"3720", "4000.1"});
  const device_catalog catalog({0}, options);
  // An empty id selects the first listed device, here 3720.
  ASSERT_NE(catalog.get_device(""), nullptr);
  EXPECT_EQ(catalog.get_device("")->device_name(), "3720");
  EXPECT_EQ(catalog.get_device("4000.1")->device_name(), "4000.1");
  level_zero::default_logger().level = 3;
  // The capture starts after this catalog is built, so the text checked below comes from the
  // failed lookup alone.
  device_catalog logged({0}, options);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(logged.get_device("9999"), nullptr);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("9999"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(plugin::catalog_no_device_message)), std::string::npos) << log;
}

TEST_F(DeviceCatalog, ResolvesTheAutomaticPlatform) {
  scoped_fake_backend backend({"4000.7"});
  const device_catalog catalog({0}, options);
  struct row {
    std::string requested;
    std::string hint;
    std::string expected;
  };
  // Only the exact text AUTO_DETECT is resolved; any other request, even an empty one, comes back
  // unchanged. The hint wins over the devices and is cut at its last dot: "a.b.c" gives "a.b", and
  // "3720" has no dot and stays whole. Without a hint the listed device 4000.7 gives "4000".
  for (const row& r : std::vector<row>{{"AUTO_DETECT", "a.b.c", "a.b"},
                                       {"AUTO_DETECT", "3720", "3720"},
                                       {"AUTO_DETECT", "", "4000"},
                                       {"", "a.b", ""},
                                       {"5000", "", "5000"},
                                       {"AUTO_DETECTX", "a.b", "AUTO_DETECTX"}}) {
    EXPECT_EQ(catalog.resolve_device_id(r.requested, r.hint), r.expected) << r.requested << "/" << r.hint;
  }
  scoped_fake_backend none({});
  const device_catalog empty({0}, options);
  // A hint is enough without any device: "x.1" gives "x". Only when both are missing, as in the
  // next call, is there nothing to resolve from.
  EXPECT_EQ(empty.resolve_device_id("AUTO_DETECT", "x.1"), "x");
  try {
    empty.resolve_device_id("AUTO_DETECT", "");
    // Reached only if the call returns, which would otherwise let the test pass without checking a
    // message.
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find(plugin::catalog_no_platform_device), std::string::npos) << e.what();
  }
}

TEST_F(DeviceCatalog, UpdateConfigSetsTheLevelsOfTheCatalogAndTheBackEnd) {
  {
    // The inner scope ends this empty back-end before the next one is installed. A catalog without
    // a back-end still takes the new level for itself.
    scoped_fake_backend none({});
    device_catalog catalog({0}, options);
    plugin::option_set two(options);
    two.apply_string_map({{"LOG_LEVEL", "LOG_WARNING"}}, plugin::option_mode::both);
    catalog.update_config(two);
    EXPECT_EQ(catalog.log_level(), 1);
  }
  scoped_fake_backend backend({"3720"});
  device_catalog catalog({0}, options);
  plugin::option_set four(options);
  four.apply_string_map({{"LOG_LEVEL", "LOG_DEBUG"}}, plugin::option_mode::both);
  catalog.update_config(four);
  EXPECT_EQ(catalog.log_level(), 3);
  // The level 3 from LOG_DEBUG must reach the active lister and its devices as well as the
  // catalog.
  EXPECT_EQ(backend.made[0]->level, 3);
  EXPECT_EQ(backend.made[0]->devices[0]->level, 3);
}

TEST_F(DeviceCatalog, AFailingListerMakerEndsTheConstruction) {
  // Setting a maker returns the one it replaces, which is put back at the end because the table of
  // makers outlives this test.
  const auto previous = plugin::set_device_lister_maker(
      0, [](const plugin::option_set&) -> std::shared_ptr<plugin::device_lister> {
        INFERIUM_THROW("lister broke");
      });
  // An exception from a maker passes through the constructor, unlike a kind without a lister,
  // which is only logged and skipped.
  EXPECT_THROW(device_catalog({0}, options), core::general_error);
  plugin::set_device_lister_maker(0, previous);
}

}  // namespace
}  // namespace inferium::testing
