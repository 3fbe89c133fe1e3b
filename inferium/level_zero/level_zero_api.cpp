// The entry-point table, its loader, and the forwarding entry points of the back-end.

// The forwarding entry points are the library's own: they are hidden so that the library does
// not export a second Level Zero interface beside the loader's.
#define ZE_APIEXPORT __attribute__((visibility("hidden")))

#include "inferium/level_zero/level_zero_api.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/host/files/path_checks.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::level_zero {

namespace {

// The version suffix is appended to the path that make_library_path returns, not to this base
// name, because shared objects on Linux carry their version after the extension, as in
// libze_loader.so.1.
constexpr std::string_view loader_base_name = "ze_loader";  // 9 characters
constexpr std::string_view loader_version_suffix = ".1";
// Follows the entry point's name in the error of a forwarder whose slot is empty.
constexpr std::string_view missing_entry_text = " missing from table";
static_assert(missing_entry_text.size() == 19);

}  // namespace

// Generated from the same list as the table's fields, so index i here names the address that
// level_zero_api_slot returns for slot i. A list longer than the declared count fails to compile,
// but a shorter one would leave empty names at the end; change the count together with the list.
const std::array<std::string_view, level_zero_entry_point_count> level_zero_entry_point_names = {
#define INFERIUM_LEVEL_ZERO_SLOT_NAME(name) #name,
    INFERIUM_LEVEL_ZERO_ENTRY_POINTS(INFERIUM_LEVEL_ZERO_SLOT_NAME)
#undef INFERIUM_LEVEL_ZERO_SLOT_NAME
};

// Walks the fields in list order, since they are separate members of different pointer types and
// cannot be indexed. A slot of 42 or more matches nothing and gives null, just like an empty slot.
const void* level_zero_api_slot(const level_zero_api_table& table, size_t slot) {
  size_t index = 0;
  const void* found = nullptr;
// Each expansion advances the counter whether or not it matches: for slot 2 the tests compare 0, 1
// and 2, and the third one takes the address.
#define INFERIUM_LEVEL_ZERO_SLOT_AT(name) \
  if (index++ == slot) found = reinterpret_cast<const void*>(table.name);
  INFERIUM_LEVEL_ZERO_ENTRY_POINTS(INFERIUM_LEVEL_ZERO_SLOT_AT)
#undef INFERIUM_LEVEL_ZERO_SLOT_AT
  return found;
}

std::string level_zero_loader_file_name(const std::string& library_folder) {
  // The loader is loaded under its versioned name, which every installed loader carries.
  const std::string beside = host::make_library_path(library_folder, std::string(loader_base_name)) +
                             std::string(loader_version_suffix);
  // An empty folder is ruled out first, because the path would then be a bare name and the
  // existence test would look in the current directory.
  if (!library_folder.empty() && host::file_exists(beside)) return beside;
  // A bare name: the dynamic loader searches the run path of the object that asks. Under a
  // sanitizer that intercepts the load, that object is the sanitizer's runtime, whose search can
  // end at the system's loader; the folder above is therefore tried first.
  return host::make_library_path("", std::string(loader_base_name)) + std::string(loader_version_suffix);
}

void load_level_zero_api(level_zero_api_table& table) {
  load_level_zero_api(table, level_zero_loader_file_name(host::module_directory()));
}

// That later slots stay empty after a failure rests on the null defaults of the fields, so pass a
// freshly built table. The library member owns the mapping behind every address, and the pointers
// are valid only while it is held.
void load_level_zero_api(level_zero_api_table& table, const std::string& file_name) {
  table.library.reset();
  table.library = host::load_shared_library(host::utf8_to_wide(file_name).c_str());
// The address is looked up by name in the loaded library. Taking the address of the global
// function instead would store this library's own forwarder, which would then call itself without
// end. The cast takes its type from the published declaration, so nothing checks it against the
// symbol found.
#define INFERIUM_LEVEL_ZERO_RESOLVE(name) \
  table.name = reinterpret_cast<decltype(&::name)>(host::shared_library_symbol(table.library, #name));
  INFERIUM_LEVEL_ZERO_ENTRY_POINTS(INFERIUM_LEVEL_ZERO_RESOLVE)
#undef INFERIUM_LEVEL_ZERO_RESOLVE
}

// Initialising a function-local static makes concurrent first callers wait for one load. Nothing
// on the loading path may call a forwarder, since that would enter this initialiser again.
level_zero_api_table& level_zero_api() {
  // An initialiser that throws leaves the static unbuilt, so the next call loads again. The table
  // and its library are never destroyed: objects that live in statics of the host program (a
  // dispatcher, its devices and queues) call through it from their destructors at exit, which may
  // run after the destructors of function-local statics made later.
  static level_zero_api_table& table = *[] {
    // The unique_ptr owns the table while it loads, so a throw frees it and lets go of the
    // library; ownership is given up only after every slot is resolved.
    auto built = std::make_unique<level_zero_api_table>();
    load_level_zero_api(*built);
    return built.release();
  }();
  return table;
}

namespace {

// Calls through one slot of the table, core or experimental, or throws when the slot is empty.
template <typename Entry, typename... Args>
ze_result_t forward_entry(Entry level_zero_api_table::*slot, const char* name, Args... args) {
  // Going through level_zero_api() makes whichever forwarder is called first load the library, so
  // a load error can come out of any of them.
  const Entry entry = level_zero_api().*slot;
  if (entry == nullptr) {
    // For an empty zeFenceReset slot the text reads "zeFenceReset missing from table". Callers
    // thus see either the driver's own result code or an exception, never an invented code.
    INFERIUM_THROW(name, missing_entry_text);
  }
  return entry(args...);
}

}  // namespace

}  // namespace inferium::level_zero

using inferium::level_zero::forward_entry;
using table_t = inferium::level_zero::level_zero_api_table;

// One token supplies both the table field and the name in the error, so the two cannot drift
// apart. The remaining arguments must follow the order of the entry point's parameters.
#define INFERIUM_FORWARD(name, ...) forward_entry(&table_t::name, #name, __VA_ARGS__)

extern "C" {

// This and the functions below must keep the published name, signature and C linkage, because the
// back-end's calls are compiled against the Level Zero headers and bind to these definitions. As
// the loader is not linked, a call to a name without a forwarder here fails at link time, even if
// the table has a slot for it.
ze_result_t ZE_APICALL zeCommandListAppendBarrier(ze_command_list_handle_t list, ze_event_handle_t signal,
                                                  uint32_t wait_count, ze_event_handle_t* waits) {
  return INFERIUM_FORWARD(zeCommandListAppendBarrier, list, signal, wait_count, waits);
}

// The destination is written when the list runs on the device, not during this call, so its memory
// must outlive the execution. The inference timer's host buffers are used this way.
ze_result_t ZE_APICALL zeCommandListAppendWriteGlobalTimestamp(ze_command_list_handle_t list,
                                                               uint64_t* destination,
                                                               ze_event_handle_t signal, uint32_t wait_count,
                                                               ze_event_handle_t* waits) {
  return INFERIUM_FORWARD(zeCommandListAppendWriteGlobalTimestamp, list, destination, signal, wait_count,
                          waits);
}

// A list must be closed before it can be submitted to a queue.
ze_result_t ZE_APICALL zeCommandListClose(ze_command_list_handle_t list) {
  return INFERIUM_FORWARD(zeCommandListClose, list);
}

ze_result_t ZE_APICALL zeCommandListCreate(ze_context_handle_t context, ze_device_handle_t device,
                                           const ze_command_list_desc_t* desc,
                                           ze_command_list_handle_t* list) {
  return INFERIUM_FORWARD(zeCommandListCreate, context, device, desc, list);
}

ze_result_t ZE_APICALL zeCommandListDestroy(ze_command_list_handle_t list) {
  return INFERIUM_FORWARD(zeCommandListDestroy, list);
}

ze_result_t ZE_APICALL zeCommandQueueCreate(ze_context_handle_t context, ze_device_handle_t device,
                                            const ze_command_queue_desc_t* desc,
                                            ze_command_queue_handle_t* queue) {
  return INFERIUM_FORWARD(zeCommandQueueCreate, context, device, desc, queue);
}

ze_result_t ZE_APICALL zeCommandQueueDestroy(ze_command_queue_handle_t queue) {
  return INFERIUM_FORWARD(zeCommandQueueDestroy, queue);
}

// On an asynchronous queue success means only that the lists were submitted; the fence tells when
// they have finished.
ze_result_t ZE_APICALL zeCommandQueueExecuteCommandLists(ze_command_queue_handle_t queue, uint32_t count,
                                                         ze_command_list_handle_t* lists,
                                                         ze_fence_handle_t fence) {
  return INFERIUM_FORWARD(zeCommandQueueExecuteCommandLists, queue, count, lists, fence);
}

ze_result_t ZE_APICALL zeContextCreate(ze_driver_handle_t driver, const ze_context_desc_t* desc,
                                       ze_context_handle_t* context) {
  return INFERIUM_FORWARD(zeContextCreate, driver, desc, context);
}

ze_result_t ZE_APICALL zeContextDestroy(ze_context_handle_t context) {
  return INFERIUM_FORWARD(zeContextDestroy, context);
}

// The count is read and written: a count of 0 asks how many devices there are, and a second call
// fetches them. The other functions here that take a count pointer work the same way.
ze_result_t ZE_APICALL zeDeviceGet(ze_driver_handle_t driver, uint32_t* count, ze_device_handle_t* devices) {
  return INFERIUM_FORWARD(zeDeviceGet, driver, count, devices);
}

ze_result_t ZE_APICALL zeDeviceGetCommandQueueGroupProperties(ze_device_handle_t device, uint32_t* count,
                                                              ze_command_queue_group_properties_t* records) {
  return INFERIUM_FORWARD(zeDeviceGetCommandQueueGroupProperties, device, count, records);
}

// The structure passes through untouched, so the stype and pNext set by the caller decide what the
// driver fills in. The timer and the device class use different stypes, and the latter may chain a
// LUID record.
ze_result_t ZE_APICALL zeDeviceGetProperties(ze_device_handle_t device, ze_device_properties_t* properties) {
  return INFERIUM_FORWARD(zeDeviceGetProperties, device, properties);
}

ze_result_t ZE_APICALL zeDevicePciGetPropertiesExt(ze_device_handle_t device,
                                                   ze_pci_ext_properties_t* properties) {
  return INFERIUM_FORWARD(zeDevicePciGetPropertiesExt, device, properties);
}

ze_result_t ZE_APICALL zeDeviceGetExternalMemoryProperties(
    ze_device_handle_t device, ze_device_external_memory_properties_t* properties) {
  return INFERIUM_FORWARD(zeDeviceGetExternalMemoryProperties, device, properties);
}

ze_result_t ZE_APICALL zeDriverGet(uint32_t* count, ze_driver_handle_t* drivers) {
  return INFERIUM_FORWARD(zeDriverGet, count, drivers);
}

ze_result_t ZE_APICALL zeDriverGetApiVersion(ze_driver_handle_t driver, ze_api_version_t* version) {
  return INFERIUM_FORWARD(zeDriverGetApiVersion, driver, version);
}

// Addresses obtained this way are called directly and bypass the table and its empty-slot check.
ze_result_t ZE_APICALL zeDriverGetExtensionFunctionAddress(ze_driver_handle_t driver, const char* name,
                                                           void** address) {
  return INFERIUM_FORWARD(zeDriverGetExtensionFunctionAddress, driver, name, address);
}

ze_result_t ZE_APICALL zeDriverGetExtensionProperties(ze_driver_handle_t driver, uint32_t* count,
                                                      ze_driver_extension_properties_t* records) {
  return INFERIUM_FORWARD(zeDriverGetExtensionProperties, driver, count, records);
}

ze_result_t ZE_APICALL zeDriverGetProperties(ze_driver_handle_t driver, ze_driver_properties_t* properties) {
  return INFERIUM_FORWARD(zeDriverGetProperties, driver, properties);
}

// The fence belongs to this queue and must be destroyed before it.
ze_result_t ZE_APICALL zeFenceCreate(ze_command_queue_handle_t queue, const ze_fence_desc_t* desc,
                                     ze_fence_handle_t* fence) {
  return INFERIUM_FORWARD(zeFenceCreate, queue, desc, fence);
}

ze_result_t ZE_APICALL zeFenceDestroy(ze_fence_handle_t fence) {
  return INFERIUM_FORWARD(zeFenceDestroy, fence);
}

// The timeout is in nanoseconds: 0 only polls, UINT64_MAX waits without limit, and a fence that is
// not signalled in time gives ZE_RESULT_NOT_READY.
ze_result_t ZE_APICALL zeFenceHostSynchronize(ze_fence_handle_t fence, uint64_t timeout) {
  return INFERIUM_FORWARD(zeFenceHostSynchronize, fence, timeout);
}

ze_result_t ZE_APICALL zeFenceReset(ze_fence_handle_t fence) { return INFERIUM_FORWARD(zeFenceReset, fence); }

// If this is the first call through the table, a missing loader library shows up here as an
// exception, not as a result code.
ze_result_t ZE_APICALL zeInit(ze_init_flags_t flags) { return INFERIUM_FORWARD(zeInit, flags); }

ze_result_t ZE_APICALL zeMemAllocDevice(ze_context_handle_t context, const ze_device_mem_alloc_desc_t* desc,
                                        size_t size, size_t alignment, ze_device_handle_t device,
                                        void** address) {
  return INFERIUM_FORWARD(zeMemAllocDevice, context, desc, size, alignment, device, address);
}

// Size comes before alignment and both are size_t, so swapping them would still compile.
ze_result_t ZE_APICALL zeMemAllocHost(ze_context_handle_t context, const ze_host_mem_alloc_desc_t* desc,
                                      size_t size, size_t alignment, void** address) {
  return INFERIUM_FORWARD(zeMemAllocHost, context, desc, size, alignment, address);
}

ze_result_t ZE_APICALL zeMemFree(ze_context_handle_t context, void* address) {
  return INFERIUM_FORWARD(zeMemFree, context, address);
}

ze_result_t ZE_APICALL zeMemGetAllocProperties(ze_context_handle_t context, const void* address,
                                               ze_memory_allocation_properties_t* properties,
                                               ze_device_handle_t* device) {
  return INFERIUM_FORWARD(zeMemGetAllocProperties, context, address, properties, device);
}

// Although experimental, this entry and the next are resolved with all the others: a loader that
// lacks either one makes the whole table fail to load.
ze_result_t ZE_APICALL zeCommandListGetNextCommandIdExp(ze_command_list_handle_t list,
                                                        const ze_mutable_command_id_exp_desc_t* desc,
                                                        uint64_t* command_id) {
  return INFERIUM_FORWARD(zeCommandListGetNextCommandIdExp, list, desc, command_id);
}

// The list must not be executing during the update, and it has to be closed again before its next
// submission.
ze_result_t ZE_APICALL zeCommandListUpdateMutableCommandsExp(ze_command_list_handle_t list,
                                                             const ze_mutable_commands_exp_desc_t* desc) {
  return INFERIUM_FORWARD(zeCommandListUpdateMutableCommandsExp, list, desc);
}

}  // extern "C"
