/*
 * Checks how device_queries turns a device choice into an answer, against a catalog filled by a
 * fake back end. The fixture builds the catalog from a list of device names, and the tests vary
 * that list: one device, two, none, or no catalog at all. What an empty name means depends on the
 * list, since it resolves to the sole device, but is an error when there are several or none. A
 * last test leaves the catalog out and reads property entries straight from an option set.
 */
#include "inferium/plugin/device_queries.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/option_value.hpp"
#include "inferium/plugin/plugin_property_names.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::testing {
namespace {

using plugin::device_queries;

class DeviceQueries : public ::testing::Test {
 protected:
  std::unique_ptr<device_queries> make(const std::vector<std::string>& ids) {
    // The fake is in place only until make returns, so the catalog has to be built inside this
    // scope. The queries that the tests run later go through what the catalog already holds.
    scoped_fake_backend backend(ids);
    auto catalog = plugin::make_device_catalog({0}, options);
    // front() on an empty vector is undefined behaviour, so lister stays null when the fake made
    // none.
    if (!backend.made.empty()) lister = backend.made.front();
    return std::make_unique<device_queries>(catalog);
  }
  plugin::option_set options{device_test_registry()};
  std::shared_ptr<fake_lister> lister;
};

// Every per-device query, as a call that must fail the same way for the same choice.
std::vector<std::pair<const char*, std::function<void(const device_queries&, const std::string&)>>>
failing_queries() {
  // The lambdas drop the results, which gives queries of different return types one signature to
  // loop over. id8, id16 and base_name stay out of the table because they answer an unknown name
  // instead of throwing; the tests call them separately.
  return {{"full_name", [](const device_queries& q, const std::string& n) { q.full_name(n); }},
          {"value_a", [](const device_queries& q, const std::string& n) { q.value_a(n); }},
          {"value_b", [](const device_queries& q, const std::string& n) { q.value_b(n); }},
          {"number_a", [](const device_queries& q, const std::string& n) { q.number_a(n); }},
          {"number_b", [](const device_queries& q, const std::string& n) { q.number_b(n); }},
          {"quad_info", [](const device_queries& q, const std::string& n) { q.quad_info(n); }},
          {"kind", [](const device_queries& q, const std::string& n) { q.kind(n); }},
          {"type_rates", [](const device_queries& q, const std::string& n) { q.type_rates(n); }}};
}

TEST_F(DeviceQueries, OneDeviceAnswersEveryQueryWithoutAName) {
  const auto queries = make({"3720.2"});
  EXPECT_EQ(queries->choose_device(""), "3720.2");
  EXPECT_EQ(queries->full_name(""), "Fake device 3720.2");
  EXPECT_EQ(queries->value_a(""), 101u);
  EXPECT_EQ(queries->value_b(""), 201u);
  // Both numbers need more than 32 bits. Cut to 32 bits, 0x100000001 and 0x200000001 would each
  // read 1, so these checks also catch a narrowing on the way.
  EXPECT_EQ(queries->number_a(""), 0x100000001ull);
  EXPECT_EQ(queries->number_b(""), 0x200000001ull);
  const plugin::number_quad quad = queries->quad_info("");
  EXPECT_EQ(quad.first, 1u);
  EXPECT_EQ(quad.third, 0x1bu);
  EXPECT_EQ(queries->kind(""), plugin::device_kind_flag::discrete);
  EXPECT_EQ(queries->type_rates("").rates.at(core::element_type(core::element_code::f16)), 2.5f);
  EXPECT_EQ(queries->id16("").bytes[15], 16 + 15);
  EXPECT_EQ(queries->id8("").bytes[0], 0xa1);
  // The base name ends before the dot: "3720.2" gives "3720".
  EXPECT_EQ(queries->base_name(""), "3720");
  EXPECT_EQ(queries->backend_name(), "FAKEBE");
  EXPECT_EQ(queries->backend_number(), 4242u);
}

TEST_F(DeviceQueries, SeveralDevicesNeedAName) {
  const auto queries = make({"3720", "4000"});
  for (const auto& [name, query] : failing_queries()) {
    // Before C++20 a lambda cannot capture a structured binding, so the init-capture makes an
    // ordinary reference to query.
    EXPECT_NE(general_error_of([&, &query = query] {
                query(*queries, "");
              }).find(plugin::device_queries_name_needed),
              std::string::npos)
        << name;
    // The same call with a name must succeed, which shows that the failure above came from the
    // missing name and not from the query itself.
    EXPECT_EQ(general_error_of([&, &query = query] { query(*queries, "4000"); }), "no error") << name;
  }
  EXPECT_NE(general_error_of([&] { queries->base_name(""); }).find(plugin::device_queries_name_needed),
            std::string::npos);
  EXPECT_NE(general_error_of([&] { queries->id8(""); }).find(plugin::device_queries_name_needed),
            std::string::npos);
  EXPECT_EQ(queries->full_name("4000"), "Fake device 4000");
  // The fake's values follow the position in the list: the first device answers 101, and "4000",
  // the second, answers 102. A lookup that always took the first device would fail here.
  EXPECT_EQ(queries->value_a("4000"), 102u);
}

TEST_F(DeviceQueries, NoDeviceIsAnErrorOfEveryPerDeviceQuery) {
  const auto queries = make({});
  EXPECT_TRUE(queries->available_devices().empty());
  for (const auto& [name, query] : failing_queries()) {
    // A name is given here, yet the error is that there is no device, not that "3720" was not
    // found: the empty list is reported ahead of the name lookup.
    EXPECT_NE(general_error_of([&, &query = query] {
                query(*queries, "3720");
              }).find(plugin::device_queries_no_device),
              std::string::npos)
        << name;
  }
  EXPECT_NE(general_error_of([&] { queries->base_name(""); }).find(plugin::device_queries_no_device),
            std::string::npos);
  EXPECT_NE(general_error_of([&] { queries->id16(""); }).find(plugin::device_queries_no_device),
            std::string::npos);
  // With a catalog but no devices the back end's name is an empty text, while its number throws.
  // Without a catalog both throw.
  EXPECT_EQ(queries->backend_name(), "");
  EXPECT_THROW(queries->backend_number(), core::general_error);
}

TEST_F(DeviceQueries, AnUnknownNameReadsZeroIdentifiersAndFailsTheRest) {
  const auto queries = make({"3720", "4000"});
  // No exception marks the unknown name here, so a caller that gets an all-zero identifier may
  // have asked for a device that does not exist.
  EXPECT_EQ(queries->id8("5000.1").bytes, (plugin::device_id8{}));
  EXPECT_EQ(queries->id16("5000.1").bytes, (plugin::device_id16{}));
  for (const auto& [name, query] : failing_queries()) {
    const std::string text = general_error_of([&, &query = query] { query(*queries, "5000.1"); });
    EXPECT_NE(text.find("No device named '5000.1' was found"), std::string::npos) << name << ": " << text;
  }
  // The base name cuts the chosen name without looking it up.
  EXPECT_EQ(queries->base_name("5000.1"), "5000");
}

TEST_F(DeviceQueries, FixedListsAndRanges) {
  const auto queries = make({"3720"});
  // The extra parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its commas.
  EXPECT_EQ(queries->capabilities(), (std::vector<std::string>{"FP16", "INT8", "EXPORT_IMPORT"}));
  EXPECT_EQ(queries->metric_pair(), (plugin::number_pair{1, 4}));
  EXPECT_EQ(queries->metric_triple(), (plugin::number_triple{1, 10, 1}));
  const auto internal = queries->internal_properties();
  // ASSERT, not EXPECT, because the lines below index element 0 and must not run on an empty list.
  ASSERT_EQ(internal.size(), 1u);
  EXPECT_EQ(internal[0].name, plugin::caching_properties_name);
  EXPECT_EQ(internal[0].attribute, 1u);
  std::vector<std::string> caching;
  for (const auto& entry : queries->caching_properties()) {
    EXPECT_EQ(entry.attribute, 1u) << entry.name;
    caching.push_back(entry.name);
  }
  // Comparing vectors fixes the order as well as the names, so moving an entry fails the test too.
  EXPECT_EQ(caching, (std::vector<std::string>{
                         "DEVICE_ARCHITECTURE", "COMPILATION_PARAMETERS_TEXT", "COMP_NUMC", "COMPILER_NUM_B",
                         "COMPILER_NUM_A_", "COMPILER_OVERRIDE_B_", "DRIVER_VERSION_NUM", "COMPILER_BACK_END",
                         "EXECUTION_MODE", "COMPILATION_PROFILE"}));
}

TEST_F(DeviceQueries, WithoutACatalogOnlyTheBackEndQueriesFail) {
  const device_queries queries(nullptr);
  EXPECT_TRUE(queries.available_devices().empty());
  EXPECT_NE(general_error_of([&] { queries.backend_name(); }).find(plugin::device_queries_no_catalog),
            std::string::npos);
  EXPECT_NE(general_error_of([&] { queries.backend_number(); }).find(plugin::device_queries_no_catalog),
            std::string::npos);
  // A per-device query reports the missing device even when the catalog itself is null, as
  // available_devices reads as empty then.
  EXPECT_NE(general_error_of([&] { queries.full_name("x"); }).find(plugin::device_queries_no_device),
            std::string::npos);
}

TEST(StatelessPropertyEntries, ReadTheirOptionFromTheGivenSet) {
  plugin::option_set options(device_test_registry());
  options.apply_string_map(
      {{"EAGER_INIT_REQUESTS", "0"}, {"EXECUTION_MODE", "PIPELINE"}, {"ACC_PLATFORM", "4000"}},
      plugin::option_mode::both);
  // The two arguments come back as the entry's mutability and listed flag, checked below; the
  // value comes from the set handed to the getter.
  const auto eager = plugin::make_stateless_eager_init_count_entry(0, false);
  EXPECT_EQ(eager.getter(options).as<std::int64_t>(), 0);
  EXPECT_EQ(eager.mutability, 0);
  EXPECT_FALSE(eager.listed);
  EXPECT_EQ(core::any_as_string(plugin::make_stateless_execution_mode_entry(0, false).getter(options)),
            "PIPELINE");
  EXPECT_EQ(core::any_as_string(plugin::make_stateless_platform_entry(1, true).getter(options)), "4000");
  // The set was given no value for this option, so the getter reads its default, false.
  EXPECT_FALSE(plugin::make_stateless_defer_initialization_entry(0, false).getter(options).as<bool>());
  // The executable model's table holds these as texts, not as the option's own value.
  EXPECT_EQ(plugin::make_stateless_compiler_switch_entry(0, false).getter(options).as<std::string>(),
            plugin::bool_option_text(false));
  EXPECT_EQ(plugin::make_stateless_execution_variant_entry(0, false).getter(options).as<std::string>(),
            "DRIVER_MEMORY");
}

}  // namespace
}  // namespace inferium::testing
