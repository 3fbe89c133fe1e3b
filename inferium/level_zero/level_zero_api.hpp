#pragma once
// The process-wide table of Level Zero entry points, resolved by name from the loader library on
// first use. The back-end never links the loader: its calls of the published names reach
// forwarding functions of the same names and signatures that call through this table.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "inferium/level_zero/level_zero_extensions.h"

namespace inferium::level_zero {

// Every entry point of the table, in slot order. All of them must be present in the loader.
#define INFERIUM_LEVEL_ZERO_ENTRY_POINTS(X)  \
  X(zeCommandListAppendBarrier)              \
  X(zeCommandListAppendEventReset)           \
  X(zeCommandListAppendMemoryCopy)           \
  X(zeCommandListAppendSignalEvent)          \
  X(zeCommandListAppendWaitOnEvents)         \
  X(zeCommandListAppendWriteGlobalTimestamp) \
  X(zeCommandListClose)                      \
  X(zeCommandListCreate)                     \
  X(zeCommandListDestroy)                    \
  X(zeCommandListReset)                      \
  X(zeCommandQueueCreate)                    \
  X(zeCommandQueueDestroy)                   \
  X(zeCommandQueueExecuteCommandLists)       \
  X(zeContextCreate)                         \
  X(zeContextDestroy)                        \
  X(zeDeviceGet)                             \
  X(zeDeviceGetCommandQueueGroupProperties)  \
  X(zeDeviceGetProperties)                   \
  X(zeDevicePciGetPropertiesExt)             \
  X(zeDeviceGetExternalMemoryProperties)     \
  X(zeDriverGet)                             \
  X(zeDriverGetApiVersion)                   \
  X(zeDriverGetExtensionFunctionAddress)     \
  X(zeDriverGetExtensionProperties)          \
  X(zeDriverGetProperties)                   \
  X(zeEventCreate)                           \
  X(zeEventDestroy)                          \
  X(zeEventHostReset)                        \
  X(zeEventHostSynchronize)                  \
  X(zeEventPoolCreate)                       \
  X(zeEventPoolDestroy)                      \
  X(zeFenceCreate)                           \
  X(zeFenceDestroy)                          \
  X(zeFenceHostSynchronize)                  \
  X(zeFenceReset)                            \
  X(zeInit)                                  \
  X(zeMemAllocDevice)                        \
  X(zeMemAllocHost)                          \
  X(zeMemFree)                               \
  X(zeMemGetAllocProperties)                 \
  X(zeCommandListGetNextCommandIdExp)        \
  X(zeCommandListUpdateMutableCommandsExp)

inline constexpr size_t level_zero_entry_point_count = 42;

// Names of the entry points in slot order.
extern const std::array<std::string_view, level_zero_entry_point_count> level_zero_entry_point_names;

struct level_zero_api_table {
#define INFERIUM_LEVEL_ZERO_TABLE_SLOT(name) decltype(&::name) name = nullptr;
  INFERIUM_LEVEL_ZERO_ENTRY_POINTS(INFERIUM_LEVEL_ZERO_TABLE_SLOT)
#undef INFERIUM_LEVEL_ZERO_TABLE_SLOT
  std::shared_ptr<void> library;
};

// Address held in slot `slot` (0 to 41), null when the slot is empty.
const void* level_zero_api_slot(const level_zero_api_table& table, size_t slot);

// The process-wide table: built on the first call that succeeds; a failed load throws its error
// to the caller and the next call tries again.
level_zero_api_table& level_zero_api();

// The file the loader library is loaded from: the loader in `library_folder` (this library's own
// folder) when there is one, otherwise its bare versioned name for the dynamic loader's search.
std::string level_zero_loader_file_name(const std::string& library_folder);

// Fills `table` from the loader library: loads it and resolves every slot in order. A missing
// library or name throws; the slots after the failing one stay empty.
void load_level_zero_api(level_zero_api_table& table);
void load_level_zero_api(level_zero_api_table& table, const std::string& file_name);

}  // namespace inferium::level_zero
