// Driver discovery of the device back-end.

#include "inferium/level_zero/device_state.hpp"

#include <cstring>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {

// The identity a driver must report to be chosen. The constructor takes the first driver that
// matches it.
const std::array<uint8_t, ZE_MAX_DRIVER_UUID_SIZE> expected_driver_uuid = ZE_HOST_DRIVER_UUID_BYTES;

namespace {

constexpr std::string_view state_logger_name = "LevelZeroDeviceDiscovery";
static_assert(state_logger_name.size() == 24);
// Matched as a prefix, so an extension name that continues after these characters still counts.
// The full name the driver reported is the one used later to fetch the function table.
constexpr std::string_view graph_extension_prefix = ZE_GRAPH_EXT_NAME;
static_assert(graph_extension_prefix.size() == 18);
constexpr std::string_view queue_extension_prefix = ZE_COMMAND_QUEUE_EXT_NAME;
constexpr std::string_view mutable_command_list_prefix = ZE_MUTABLE_COMMAND_LIST_EXP_NAME;
// Unlike the prefixes above, this name is passed to the driver exactly as it stands, with no
// search through the extension list.
constexpr const char* profiling_extension_name = ZE_PROFILING_DATA_EXT_NAME;

void log_version_pair(const logger& log, const char* what, uint32_t version) {
  if (logger_enabled(log, 3)) {
    log_line(log, 3, format_printf("%s version %u.%u", what, version_major(version), version_minor(version)));
  }
}

bool same_uuid(const uint8_t* a, const uint8_t* b) {
  // Compared as two 64-bit halves.
  uint64_t a_halves[2];
  uint64_t b_halves[2];
  // Copying the bytes avoids reading a byte array through a 64-bit pointer, which could break
  // alignment and aliasing rules.
  std::memcpy(a_halves, a, sizeof a_halves);
  std::memcpy(b_halves, b, sizeof b_halves);
  return a_halves[0] == b_halves[0] && a_halves[1] == b_halves[1];
}

// The length is bounded by the array size, so a name that fills the array without a terminating
// zero is still read correctly.
std::string extension_name(const ze_driver_extension_properties_t& record) {
  return std::string(record.name, strnlen(record.name, ZE_MAX_EXTENSION_NAME));
}

}  // namespace

driver_extension find_driver_extension(std::string_view prefix, uint32_t wanted,
                                       const ze_driver_extension_properties_t* records, uint32_t count) {
  const ze_driver_extension_properties_t* best = nullptr;
  uint32_t best_version = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& record = records[i];
    if (extension_name(record).compare(0, prefix.size(), prefix) != 0 ||
        strnlen(record.name, ZE_MAX_EXTENSION_NAME) < prefix.size()) {
      continue;
    }
    if (record.version == wanted) {
      return {extension_name(record), record.version};
    }
    // Strictly greater, so among records of equal version the first one listed is kept.
    if (record.version > best_version) {
      best = &record;
      best_version = record.version;
    }
  }
  if (best == nullptr) return {};
  return {extension_name(*best), best->version};
}

// The steps depend on each other: the driver is chosen before its extensions are read, and the
// device before the context is made. A failing step throws, and the destructor does not run then.
// The context is therefore created last, so that no earlier failure leaves one behind.
level_zero_device_state::level_zero_device_state()
    : log(logger_with_level_of(default_logger(), state_logger_name)) {
  driver_properties = ze_driver_properties_t{};
  if (logger_enabled(log, 3)) log_line(log, 3, "Discovering Level Zero devices");

  // Must precede every other Level Zero call. The flag restricts initialisation to VPU drivers.
  INFERIUM_ZE_CHECK("zeInit", zeInit(ZE_INIT_FLAG_VPU_ONLY));

  // The first call only asks for the count, the second fills the handles. The count can differ
  // between them, so the vector is then resized to what the second call reported.
  uint32_t driver_count = 0;
  INFERIUM_ZE_CHECK("zeDriverGet", zeDriverGet(&driver_count, nullptr));
  std::vector<ze_driver_handle_t> drivers(driver_count, nullptr);
  INFERIUM_ZE_CHECK("zeDriverGet", zeDriverGet(&driver_count, drivers.data()));
  drivers.resize(driver_count);
  if (logger_enabled(log, 3)) log_line(log, 3, format_printf("Found %u Level Zero drivers", driver_count));

  // The record is cleared before each read and a driver whose read fails is skipped, so that an
  // earlier driver's identity can never be taken for the failing one's.
  for (ze_driver_handle_t candidate : drivers) {
    driver_properties = ze_driver_properties_t{};
    driver_properties.stype = ZE_STRUCTURE_TYPE_DRIVER_PROPERTIES;
    const ze_result_t read = zeDriverGetProperties(candidate, &driver_properties);
    if (read != ZE_RESULT_SUCCESS) {
      if (logger_enabled(log, 1)) {
        log_line(log, 1,
                 format_printf("Skipping a driver whose properties cannot be read (%s)",
                               ze_result_name(read).c_str()));
      }
      continue;
    }
    if (same_uuid(driver_properties.uuid.id, expected_driver_uuid.data())) {
      // Leaving the loop here also keeps `driver_properties` filled with the chosen driver's
      // record, whose driver version is tested further down.
      driver = candidate;
      break;
    }
  }
  // Reached with no drivers at all, with none that matches, and when every driver's properties
  // failed to read.
  if (driver == nullptr) {
    INFERIUM_THROW("No Level Zero driver with the accelerator driver's identity was found");
  }

  ze_api_version_t api_version{};
  INFERIUM_ZE_CHECK("zeDriverGetApiVersion", zeDriverGetApiVersion(driver, &api_version));
  driver_api_version = static_cast<uint32_t>(api_version);
  // A different major version is refused, while a different minor version only logs a warning and
  // discovery goes on.
  if (version_major(driver_api_version) != version_major(supported_api_version)) {
    INFERIUM_THROW("Unsupported Level Zero API major version: the back-end supports ",
                   version_major(supported_api_version), ", the driver has ",
                   version_major(driver_api_version));
  }
  if (version_minor(driver_api_version) != version_minor(supported_api_version) && logger_enabled(log, 1)) {
    log_line(log, 1,
             format_printf("The back-end is built for Level Zero API minor version %u, the driver has %u",
                           version_minor(supported_api_version), version_minor(driver_api_version)));
  }

  uint32_t extension_count = 0;
  INFERIUM_ZE_CHECK("zeDriverGetExtensionProperties",
                    zeDriverGetExtensionProperties(driver, &extension_count, nullptr));
  std::vector<ze_driver_extension_properties_t> records(extension_count);
  INFERIUM_ZE_CHECK("zeDriverGetExtensionProperties",
                    zeDriverGetExtensionProperties(driver, &extension_count, records.data()));
  // Both searches below rely on this trimming: the vector and `extension_count` must describe the
  // same records.
  records.resize(extension_count);
  for (const auto& record : records) {
    driver_extensions.emplace(extension_name(record), record.version);  // the first version of a name stays
  }

  // Graph extension: exactly the preferred version ends the search, else the highest one found.
  if (logger_enabled(log, 3)) {
    log_line(log, 3,
             format_printf("Looking for graph extension version %u.%u",
                           version_major(preferred_graph_extension_version),
                           version_minor(preferred_graph_extension_version)));
  }
  // Follows the same rule as find_driver_extension, but here finding nothing is an error, because
  // the back-end cannot run graphs without this extension.
  std::string graph_name;
  uint32_t graph_version = 0;
  for (const auto& record : records) {
    const std::string name = extension_name(record);
    if (name.compare(0, graph_extension_prefix.size(), graph_extension_prefix) != 0 ||
        name.size() < graph_extension_prefix.size()) {
      continue;
    }
    if (record.version == preferred_graph_extension_version) {
      graph_name = name;
      graph_version = record.version;
      break;
    }
    // `graph_version` starts at 0, so a record of version 0 is never picked here and the name
    // stays empty if there is no other.
    if (record.version > graph_version) {
      graph_name = name;
      graph_version = record.version;
    }
  }
  if (graph_name.empty()) {
    INFERIUM_THROW("The Level Zero driver offers no graph extension");
  }
  if (graph_version > preferred_graph_extension_version) {
    if (logger_enabled(log, 1)) {
      log_line(log, 1,
               format_printf("The driver's graph extension %u.%u is newer than %u.%u; using %u.%u",
                             version_major(graph_version), version_minor(graph_version),
                             version_major(preferred_graph_extension_version),
                             version_minor(preferred_graph_extension_version),
                             version_major(preferred_graph_extension_version),
                             version_minor(preferred_graph_extension_version)));
    }
    // From here on the back-end behaves as if the driver had the preferred version, and this
    // lowered number is what later version tests see. After it, the major-version test below can
    // fail only for an older extension.
    graph_version = preferred_graph_extension_version;
  }
  if (version_major(graph_version) != version_major(preferred_graph_extension_version)) {
    INFERIUM_THROW("Unsupported graph extension major version: the back-end supports ",
                   version_major(preferred_graph_extension_version), ", the driver has ",
                   version_major(graph_version));
  }
  if (logger_enabled(log, 2)) {
    log_line(log, 2,
             format_printf("Level Zero API %u.%u, graph extension %u.%u (%s)",
                           version_major(driver_api_version), version_minor(driver_api_version),
                           version_major(graph_version), version_minor(graph_version), graph_name.c_str()));
  }

  const driver_extension queue = find_driver_extension(queue_extension_prefix, wanted_queue_extension_version,
                                                       records.data(), extension_count);
  log_version_pair(log, "Command-queue extension", queue.version);
  // The record is created even when the extension is missing, so users of `queue_extension` must
  // test its version for 0 and not just the pointer for null.
  auto queue_record = std::make_unique<queue_extension_record>();
  // Without the extension the name is empty, so the driver is not asked for a table.
  if (queue.version != 0) {
    void* table = nullptr;
    INFERIUM_ZE_CHECK("zeDriverGetExtensionFunctionAddress for " + queue.name,
                      zeDriverGetExtensionFunctionAddress(driver, queue.name.c_str(), &table));
    queue_record->table = static_cast<const ze_command_queue_dditable_ext_t*>(table);
  }
  queue_record->version = queue.version;
  queue_extension = std::move(queue_record);

  // Asks with the full name found in the search, not the prefix. A failure here ends discovery,
  // since graphs cannot run without this table.
  void* graph_table = nullptr;
  INFERIUM_ZE_CHECK("zeDriverGetExtensionFunctionAddress",
                    zeDriverGetExtensionFunctionAddress(driver, graph_name.c_str(), &graph_table));
  auto graph_record = std::make_unique<graph_extension_record>();
  graph_record->table = static_cast<const ze_graph_dditable_ext_t*>(graph_table);
  graph_record->version = graph_version;
  // Ties the copy below to the table layout: pfnGetArgumentProperties3 sits at index 11 counted
  // from zero, so twelve entries end exactly after it.
  static_assert(offsetof(ze_graph_dditable_ext_t, pfnGetArgumentProperties3) ==
                11 * sizeof(ze_graph_ext_entry_t));
  if (graph_table != nullptr) {
    // Copies just the first twelve entries. Later ones, such as the build log's, are read through
    // `table` after a version test, because an older driver's table may not reach that far.
    std::memcpy(&graph_record->entries, graph_table, 12 * sizeof(ze_graph_ext_entry_t));
  }
  graph_extension = std::move(graph_record);

  // For this one driver version the search is skipped even if the extension is listed, and
  // `mutable_command_list_version` keeps its initial value.
  if (driver_properties.driverVersion != driver_version_without_mutable_lists) {
    mutable_command_list_version =
        find_driver_extension(mutable_command_list_prefix, wanted_mutable_command_list_version,
                              records.data(), extension_count)
            .version;
  }
  log_version_pair(log, "Mutable command list extension", mutable_command_list_version);

  // The result is checked, so a driver that refuses the profiling extension makes the whole
  // discovery fail; it is not treated as optional.
  void* profiling_table = nullptr;
  INFERIUM_ZE_CHECK("zeDriverGetExtensionFunctionAddress",
                    zeDriverGetExtensionFunctionAddress(driver, profiling_extension_name, &profiling_table));
  auto profiling_record = std::make_unique<profiling_extension_record>();
  profiling_record->table = static_cast<const ze_graph_profiling_dditable_ext_t*>(profiling_table);
  if (profiling_table != nullptr) {
    profiling_record->entries = *profiling_record->table;
  }
  profiling_extension = std::move(profiling_record);

  // The count goes in as 1, which limits the driver to returning a single device. It comes back as
  // 0 when there is none.
  uint32_t device_count = 1;
  INFERIUM_ZE_CHECK("zeDeviceGet", zeDeviceGet(driver, &device_count, &device));
  if (device_count == 0 || device == nullptr) {
    INFERIUM_THROW("The Level Zero driver reports no device");
  }

  ze_context_desc_t context_desc{};
  context_desc.stype = ZE_STRUCTURE_TYPE_CONTEXT_DESC;
  INFERIUM_ZE_CHECK("zeContextCreate", zeContextCreate(driver, &context_desc, &context));

  if (logger_enabled(log, 3)) log_line(log, 3, "Level Zero device discovery done");
}

// Command lists, queues and tensors share ownership of this state, so the context is destroyed
// only after the last of them is gone. A failure is logged because a destructor must not throw.
level_zero_device_state::~level_zero_device_state() {
  if (context != nullptr) {
    if (logger_enabled(log, 3)) log_line(log, 3, "Destroying the Level Zero context");
    const ze_result_t result = zeContextDestroy(context);
    if (result != ZE_RESULT_SUCCESS && logger_enabled(log, 0)) {
      log_line(log, 0,
               format_printf("zeContextDestroy failed with result 0x%llx",
                             static_cast<unsigned long long>(static_cast<int64_t>(result))));
    }
  }
}

// Each call runs a full discovery and creates its own context. Objects meant to work together
// should share one returned pointer.
std::shared_ptr<level_zero_device_state> discover_level_zero_devices() {
  return std::make_shared<level_zero_device_state>();
}

}  // namespace inferium::level_zero
