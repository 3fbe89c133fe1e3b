/*
 * Checks which driver, device, context and extension tables discover_level_zero_devices picks, and
 * how it reports what it cannot use. The parameterised test turns a case into a list of extension
 * records, hands it to the host driver, runs discovery with stdout captured, and compares either
 * the error text or the resulting state and log. The smaller tests cover duplicate names, the
 * search among versions, drivers that cannot be read, and error texts of failing calls. The driver
 * has to be configured before discovery, and the records it points to must stay alive until
 * discovery returns.
 */
#include "inferium/level_zero/device_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/support/host_runtime_guard.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds one record as a driver would report it. The zeroed struct and the length limit of one
// less than the array keep the name terminated.
ze_driver_extension_properties_t extension(const std::string& name, uint32_t version) {
  ze_driver_extension_properties_t record{};
  std::strncpy(record.name, name.c_str(), ZE_MAX_EXTENSION_NAME - 1);
  record.version = version;
  return record;
}

// The defaults describe a discovery that succeeds, so a case names only what differs from it. The
// cases use designated initialisers, which must follow the order of declaration, so moving a field
// here can break them.
struct discovery_case {
  const char* title;
  uint32_t api_version = make_version(1, 11);
  uint32_t driver_version = ZE_HOST_DRIVER_VERSION;
  // Number of other drivers reported ahead of the host driver, which discovery has to pass over.
  uint32_t foreign_drivers = 0;
  std::vector<std::pair<std::string, uint32_t>> graph_records = {{ZE_GRAPH_EXT_NAME, make_version(1, 9)}};
  bool queue_extension = true;
  std::vector<std::pair<std::string, uint32_t>> extra_records = {};
  // Expected outcome: an error holding `error`, or a state with these values.
  std::string error = {};
  // The version the state should record, which may differ from what the driver offers: 1.10 is
  // recorded as 1.9, while 1.4 stays 1.4.
  uint32_t graph_version = make_version(1, 9);
  // Zero means that mutable lists are not to be used.
  uint32_t mutable_version = make_version(1, 1);
  std::string log_text = {};     // a line that must be logged (default logger at level 2)
  std::string absent_text = {};  // a line that must not be logged
};

class discovery : public testing::host_runtime_test, public ::testing::WithParamInterface<discovery_case> {};

TEST_P(discovery, outcome_follows_what_the_driver_reports) {
  const discovery_case& c = GetParam();
  std::vector<ze_driver_extension_properties_t> records;
  // Graph records go in first and in the order of the case, because the search for the wanted
  // version depends on what it meets.
  for (const auto& [name, version] : c.graph_records) records.push_back(extension(name, version));
  if (c.queue_extension) records.push_back(extension(ZE_COMMAND_QUEUE_EXT_NAME, make_version(1, 0)));
  records.push_back(extension(ZE_MUTABLE_COMMAND_LIST_EXP_NAME, make_version(1, 1)));
  records.push_back(extension(ZE_PROFILING_DATA_EXT_NAME, make_version(1, 0)));
  for (const auto& [name, version] : c.extra_records) records.push_back(extension(name, version));
  const ze_host_driver_config_t config{static_cast<ze_api_version_t>(c.api_version), c.driver_version,
                                       c.foreign_drivers, records.data(),
                                       static_cast<uint32_t>(records.size())};
  zeHostConfigureDriver(&config);
  // Level 2 lets the lines through that log_text looks for; at a quieter setting those checks
  // could fail although discovery behaved.
  default_logger().level = 2;

  const uint64_t lookups_before = zeHostCallCount("zeDriverGetExtensionFunctionAddress");
  ::testing::internal::CaptureStdout();
  std::shared_ptr<level_zero_device_state> state;
  std::string error;
  try {
    state = discover_level_zero_devices();
  } catch (const core::general_error& e) {
    error = e.what();
  }
  // The capture is ended before any assertion, on the error path as well, so that failure messages
  // of the test go to the real stdout.
  const std::string out = ::testing::internal::GetCapturedStdout();

  // An expected error ends the test here, since there is no state to look at.
  if (!c.error.empty()) {
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_EQ(state, nullptr);
    return;
  }
  // An error that was not expected shows up here as a null state, with its text printed.
  ASSERT_NE(state, nullptr) << error;
  // The identifier tells the host driver from foreign ones, so this comparison proves that the
  // right driver was taken and not simply the first.
  const uint8_t host_uuid[ZE_MAX_DRIVER_UUID_SIZE] = ZE_HOST_DRIVER_UUID_BYTES;
  EXPECT_EQ(std::memcmp(state->driver_properties.uuid.id, host_uuid, sizeof host_uuid), 0);
  EXPECT_EQ(state->driver_api_version, c.api_version);
  EXPECT_NE(state->context, nullptr);
  ASSERT_NE(state->device, nullptr);
  ze_device_properties_t device{};
  // Level Zero reads the structure type to know what it has to fill, so it must be set before the
  // call.
  device.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  ASSERT_EQ(zeDeviceGetProperties(state->device, &device), ZE_RESULT_SUCCESS);
  EXPECT_EQ(device.type, ZE_DEVICE_TYPE_VPU);
  EXPECT_EQ(state->graph_extension->version, c.graph_version);
  EXPECT_NE(state->graph_extension->entries.pfnAppendGraphExecute, nullptr);
  EXPECT_NE(state->profiling_extension->table, nullptr);
  EXPECT_EQ(state->mutable_command_list_version, c.mutable_version);
  if (c.queue_extension) {
    EXPECT_EQ(state->queue_extension->version, make_version(1, 0));
    EXPECT_NE(state->queue_extension->table, nullptr);
  } else {
    // The record exists even without the extension; its absence is expressed by version 0 and a
    // null table. Code that tests only the record pointer would take the extension for present.
    EXPECT_EQ(state->queue_extension->version, 0u);
    EXPECT_EQ(state->queue_extension->table, nullptr);
    // Only the graph and profiling tables were looked up.
    EXPECT_EQ(zeHostCallCount("zeDriverGetExtensionFunctionAddress") - lookups_before, 2u);
  }
  if (!c.log_text.empty()) {
    EXPECT_THAT(out, HasSubstr(c.log_text));
  }
  if (!c.absent_text.empty()) {
    EXPECT_THAT(out, Not(HasSubstr(c.absent_text)));
  }
}

// Cases append suffixes such as _a to this name and discovery still finds them, so the graph
// extension is matched by the start of its name.
const std::string graph = ZE_GRAPH_EXT_NAME;

// With 1.8 and 1.10 on offer and 1.9 wanted, the highest is taken and then used as 1.9, with a log
// line. Once an exact 1.9 is listed it wins over the later 1.10 and nothing is logged about a
// newer one. A different major version is an error, whereas an older API minor version is only
// logged. Driver version 2688 gives mutable version 0 although the mutable-list record is still
// reported. Titles become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    level_zero_device_state, discovery,
    ::testing::Values(
        discovery_case{.title = "defaults"},
        discovery_case{.title = "host_driver_after_foreign_ones", .foreign_drivers = 2},
        discovery_case{
            .title = "api_major_2",
            .api_version = make_version(2, 0),
            .error = "Unsupported Level Zero API major version: the back-end supports 1, the driver has 2"},
        discovery_case{.title = "api_minor_5",
                       .api_version = make_version(1, 5),
                       .log_text = "minor version 11, the driver has 5"},
        discovery_case{
            .title = "newer_graph_extension_is_used_as_1_9",
            .graph_records = {{graph + "_a", make_version(1, 8)}, {graph + "_c", make_version(1, 10)}},
            .log_text = "graph extension 1.10 is newer than 1.9"},
        discovery_case{.title = "exact_graph_version_ends_the_search",
                       .graph_records = {{graph + "_a", make_version(1, 8)},
                                         {graph + "_b", make_version(1, 9)},
                                         {graph + "_c", make_version(1, 10)}},
                       .log_text = "graph extension 1.9 (" + graph + "_b)",
                       .absent_text = "is newer"},
        discovery_case{.title = "older_graph_extension",
                       .graph_records = {{graph, make_version(1, 4)}},
                       .graph_version = make_version(1, 4)},
        discovery_case{.title = "no_graph_extension",
                       .graph_records = {{"ZE_extension_grap", make_version(1, 9)}},
                       .error = "offers no graph extension"},
        discovery_case{
            .title = "graph_extension_major_0",
            .graph_records = {{graph, make_version(0, 5)}},
            .error = "Unsupported graph extension major version: the back-end supports 1, the driver has 0"},
        discovery_case{.title = "no_command_queue_extension", .queue_extension = false},
        discovery_case{
            .title = "driver_version_without_mutable_lists", .driver_version = 2688, .mutable_version = 0}),
    [](const ::testing::TestParamInfo<discovery_case>& info) { return std::string(info.param.title); });

class discovery_details : public testing::host_runtime_test {};

// The list has no command-queue and no mutable-list record, and discovery must succeed all the
// same.
TEST_F(discovery_details, duplicate_extension_names_keep_the_first_version) {
  std::vector<ze_driver_extension_properties_t> records = {
      extension(ZE_GRAPH_EXT_NAME, make_version(1, 9)),
      extension(ZE_PROFILING_DATA_EXT_NAME, make_version(1, 0)),
      extension("ZE_extension_twice", make_version(1, 0)),
      extension("ZE_extension_twice", make_version(1, 1))};
  const ze_host_driver_config_t config{static_cast<ze_api_version_t>(make_version(1, 11)),
                                       ZE_HOST_DRIVER_VERSION, 0, records.data(),
                                       static_cast<uint32_t>(records.size())};
  zeHostConfigureDriver(&config);
  const auto state = discover_level_zero_devices();
  EXPECT_EQ(state->driver_extensions.at("ZE_extension_twice"), make_version(1, 0));
  // Four records, two of them with one name, leave three entries in the map.
  EXPECT_EQ(state->driver_extensions.size(), 3u);
}

TEST_F(discovery_details, find_driver_extension_prefers_the_wanted_version_then_the_highest) {
  const std::vector<ze_driver_extension_properties_t> records = {
      extension("ZE_x_one", make_version(1, 2)), extension("ZE_y", make_version(9, 0)),
      extension("ZE_x_two", make_version(1, 4)), extension("ZE_x_three", make_version(1, 4)),
      extension("ZE_x_four", make_version(1, 1))};
  const auto count = static_cast<uint32_t>(records.size());
  // The wanted 1.1 comes last, behind two records with 1.4, and is still chosen: an exact match
  // beats a higher version.
  const auto wanted = find_driver_extension("ZE_x", make_version(1, 1), records.data(), count);
  EXPECT_EQ(wanted.name, "ZE_x_four");
  // No record has 1.0, so the highest version decides. Two records share 1.4 and the earlier one
  // is kept. ZE_y with 9.0 plays no part, as its name does not start with the prefix.
  const auto highest = find_driver_extension("ZE_x", make_version(1, 0), records.data(), count);
  EXPECT_EQ(highest.name, "ZE_x_two");
  EXPECT_EQ(highest.version, make_version(1, 4));
  const auto none = find_driver_extension("ZE_z", make_version(1, 0), records.data(), count);
  // No match is reported as an empty name with version 0, not as an exception.
  EXPECT_TRUE(none.name.empty());
  EXPECT_EQ(none.version, 0u);
}

// A driver whose properties cannot be read is skipped; its stale record is never compared.
TEST_F(discovery_details, driver_whose_properties_fail_is_skipped) {
  // One foreign driver stands ahead of the host driver, so the first properties call belongs to
  // the foreign one and the second to the host.
  const ze_host_driver_config_t config{static_cast<ze_api_version_t>(make_version(1, 11)),
                                       ZE_HOST_DRIVER_VERSION, 1, nullptr, 0};
  zeHostConfigureDriver(&config);
  zeHostInjectFault("zeDriverGetProperties", 1, ZE_RESULT_ERROR_DEVICE_LOST);  // the foreign driver
  EXPECT_NE(discover_level_zero_devices(), nullptr);

  // Counting starts anew with each injection, so 2 means the second call of the coming discovery.
  // Only the foreign driver remains readable, and its identity does not match.
  zeHostInjectFault("zeDriverGetProperties", 2, ZE_RESULT_ERROR_DEVICE_LOST);  // the host driver
  try {
    discover_level_zero_devices();
    FAIL() << "a driver whose properties failed was taken";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("No Level Zero driver with the accelerator driver's identity"));
  }
}

TEST_F(discovery_details, failing_calls_name_the_entry_point_and_result) {
  const std::vector<std::pair<const char*, ze_result_t>> cases = {
      {"zeInit", ZE_RESULT_ERROR_UNINITIALIZED},
      {"zeDriverGet", ZE_RESULT_ERROR_DEVICE_LOST},
      {"zeDriverGetApiVersion", ZE_RESULT_ERROR_INVALID_NULL_HANDLE},
      {"zeDriverGetExtensionProperties", ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY},
      {"zeDriverGetExtensionFunctionAddress", ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"zeDeviceGet", ZE_RESULT_ERROR_DEVICE_LOST},
      {"zeContextCreate", ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY}};
  // Each case breaks the first use of one entry point, so discovery has to call it and check its
  // result for the case to pass.
  for (const auto& [entry, result] : cases) {
    zeHostInjectFault(entry, 1, result);
    try {
      discover_level_zero_devices();
      // ADD_FAILURE records the problem and lets the loop go on, where FAIL would leave the test
      // and skip the remaining entry points.
      ADD_FAILURE() << entry << " did not fail";
    } catch (const core::general_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(entry));
      EXPECT_THAT(e.what(), HasSubstr(ze_result_name(result)));
    }
    // Removes a fault that was not reached, which would otherwise strike in a later case.
    zeHostClearFaults();
  }
}

}  // namespace
}  // namespace inferium::level_zero
