#pragma once
// The one object through which the back-end reaches its device: Level Zero initialised for
// accelerators, the driver chosen by its identity, its API version and extensions, the dispatch
// tables of the graph, command-queue and profiling extensions, the driver's first device and a
// context on it. Built once per device lister and shared, read-only, by everything built on it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "inferium/core/export.hpp"
#include "inferium/level_zero/level_zero_extensions.h"
#include "inferium/level_zero/logger.hpp"

namespace inferium::level_zero {

// Packed versions: major in the upper 16 bits, minor in the lower 16 (1.9 is 0x10009).
constexpr uint32_t make_version(uint32_t major, uint32_t minor) { return (major << 16) | (minor & 0xffff); }
constexpr uint32_t version_major(uint32_t version) { return version >> 16; }
constexpr uint32_t version_minor(uint32_t version) { return version & 0xffff; }

inline constexpr uint32_t supported_api_version = make_version(1, 11);
inline constexpr uint32_t preferred_graph_extension_version = make_version(1, 9);
inline constexpr uint32_t wanted_queue_extension_version = make_version(1, 0);
inline constexpr uint32_t wanted_mutable_command_list_version = make_version(1, 1);
// Drivers of this version do not get mutable command lists.
inline constexpr uint32_t driver_version_without_mutable_lists = 2688;

// The graph extension's table and a copy of its first twelve entries (the other fields stay null).
struct INFERIUM_API graph_extension_record {
  const ze_graph_dditable_ext_t* table = nullptr;
  uint32_t version = 0;
  ze_graph_dditable_ext_t entries{};
};

struct INFERIUM_API queue_extension_record {
  const ze_command_queue_dditable_ext_t* table = nullptr;  // null when the driver lacks the extension
  uint32_t version = 0;                                    // 0 when the driver lacks the extension
};

struct INFERIUM_API profiling_extension_record {
  const ze_graph_profiling_dditable_ext_t* table = nullptr;
  ze_graph_profiling_dditable_ext_t entries{};
};

struct INFERIUM_API driver_extension {
  std::string name;
  uint32_t version = 0;
};

// The record among `records` whose name begins with `prefix`: the first with exactly `wanted`, else
// the first of the highest version; an empty name and version 0 when none begins with it.
INFERIUM_API driver_extension find_driver_extension(std::string_view prefix, uint32_t wanted,
                                                    const ze_driver_extension_properties_t* records,
                                                    uint32_t count);

class INFERIUM_API level_zero_device_state {
 public:
  // Discovers the driver and device and creates the context; throws on every failure.
  level_zero_device_state();
  ~level_zero_device_state();
  level_zero_device_state(const level_zero_device_state&) = delete;
  level_zero_device_state& operator=(const level_zero_device_state&) = delete;

  logger log;
  ze_context_handle_t context = nullptr;
  ze_driver_handle_t driver = nullptr;
  ze_device_handle_t device = nullptr;
  std::map<std::string, uint32_t> driver_extensions;
  std::unique_ptr<graph_extension_record> graph_extension;
  std::unique_ptr<queue_extension_record> queue_extension;
  std::unique_ptr<profiling_extension_record> profiling_extension;
  ze_driver_properties_t driver_properties{};
  uint32_t mutable_command_list_version = 0;
  uint32_t driver_api_version = 0;
};

// Runs discovery; the state is shared by everything built on it.
INFERIUM_API std::shared_ptr<level_zero_device_state> discover_level_zero_devices();

// The driver identity the back-end looks for.
extern INFERIUM_API const std::array<uint8_t, ZE_MAX_DRIVER_UUID_SIZE> expected_driver_uuid;

}  // namespace inferium::level_zero
