// Initialisation, drivers, devices and contexts of the host runtime. One host driver offers an
// accelerator (VPU) and a GPU device; foreign drivers, when configured for tests, only carry
// another identity and no devices.

#include <cstring>
#include <set>

#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;

namespace {

constexpr uint32_t host_vendor_id = 0x1ee7;
// Sizes the foreign array in host_platform; zeDriverGet indexes that array with positions below
// the configured foreign_drivers_before.
constexpr uint32_t max_foreign_drivers = 4;

// Set by zeInit and tested by zeDriverGet, which hands out the first handles; the other entry
// points here check the handle they are given instead of this flag.
std::atomic<bool> initialised{false};

// The count-and-fill protocol of the enumerating entry points: a zero count or no array asks for the
// total; otherwise fill(i) writes entry i for as many entries as both the array and the total allow,
// and the count is set to how many were written.
template <typename Fill>
ze_result_t fill_counted(uint32_t* count, const void* entries, uint32_t total, const Fill& fill) {
  // Either condition alone makes the call a query, so a zero count with a real array writes no
  // entries and still reports the total.
  if (*count == 0 || entries == nullptr) {
    *count = total;
    return ZE_RESULT_SUCCESS;
  }
  // With a total of 2, a count of 5 fills entries 0 and 1 and comes back as 2, while a count of 1
  // fills entry 0 and stays 1. A short array is still a success, so a caller learns of further
  // entries only by asking for the total.
  const uint32_t n = *count < total ? *count : total;
  for (uint32_t i = 0; i < n; ++i) fill(i);
  *count = n;
  return ZE_RESULT_SUCCESS;
}

// Copies a properties record into the caller's, keeping the caller's structure type and chain.
template <typename Record>
void copy_keeping_chain(Record& destination, const Record& source) {
  // Both fields must be saved before the whole-record assignment below, which overwrites them with
  // the source's own. Without this the caller would lose its chain of extension records and the
  // structure type that zeDeviceGetProperties examines afterwards.
  const ze_structure_type_t stype = destination.stype;
  void* const next = destination.pNext;
  destination = source;
  destination.stype = stype;
  destination.pNext = next;
}

// Builds the record that a device keeps for its whole life and that zeDeviceGetProperties copies
// out. Only the type, id, flags, name and last UUID byte differ between devices; the rest is
// common to both.
ze_device_properties_t device_properties(ze_device_type_t type, uint32_t device_id, uint32_t flags,
                                         const char* name, uint8_t uuid_tag) {
  // Zeroing the record also ends the name: the copy below writes at most ZE_MAX_DEVICE_NAME - 1
  // characters, so the last byte stays zero even for a name that is too long.
  ze_device_properties_t p{};
  p.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  p.type = type;
  p.vendorId = host_vendor_id;
  p.deviceId = device_id;
  p.flags = flags;
  p.subdeviceId = 0;
  p.coreClockRate = 1400;
  p.maxMemAllocSize = 1ull << 32;
  p.maxHardwareContexts = 64;
  p.maxCommandQueuePriority = 2;
  p.numThreadsPerEU = 1;
  p.physicalEUSimdWidth = 16;
  p.numEUsPerSubslice = 8;
  p.numSubslicesPerSlice = 1;
  p.numSlices = 2;
  // Holds the length of a tick; zeDeviceGetProperties replaces it with a frequency for callers
  // that pass the 1.2 structure type.
  p.timerResolution = 1;  // nanoseconds
  p.timestampValidBits = 64;
  p.kernelTimestampValidBits = 64;
  const uint8_t base[ZE_MAX_DEVICE_UUID_SIZE] = ZE_HOST_DRIVER_UUID_BYTES;
  std::memcpy(p.uuid.id, base, sizeof base);
  // Devices share the driver's UUID bytes except for this last one, so each device needs its own
  // tag: the accelerator uses 1 and the GPU 2.
  p.uuid.id[ZE_MAX_DEVICE_UUID_SIZE - 1] = uuid_tag;
  std::strncpy(p.name, name, ZE_MAX_DEVICE_NAME - 1);
  return p;
}

// Describes one group of queues. Its position in a device's queue_groups is the ordinal that
// callers name, and zeCommandQueueCreate accepts only queue indices below the group's numQueues.
ze_command_queue_group_properties_t queue_group(uint32_t flags, uint32_t queues) {
  ze_command_queue_group_properties_t g{};
  g.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES;
  g.flags = flags;
  g.maxMemoryFillPatternSize = 256;
  g.numQueues = queues;
  return g;
}

// Owns the driver and device objects whose addresses serve as the public handles. The members also
// point at one another, from device to driver and from driver to devices, so the object must stay
// where it was built and must not be copied or moved.
struct host_platform {
  _ze_driver_handle_t host_driver{};
  _ze_driver_handle_t foreign[max_foreign_drivers]{};
  _ze_device_handle_t accelerator{};
  _ze_device_handle_t gpu{};

  host_platform() {
    const uint8_t uuid[ZE_MAX_DRIVER_UUID_SIZE] = ZE_HOST_DRIVER_UUID_BYTES;
    std::memcpy(host_driver.uuid, uuid, sizeof uuid);
    host_driver.host = true;
    for (uint32_t i = 0; i < max_foreign_drivers; ++i) {
      std::memcpy(foreign[i].uuid, uuid, sizeof uuid);
      // Flipping all bits of the first byte guarantees a difference from the host driver's UUID
      // whatever that byte holds; the second byte, 0 to 3, then tells the foreign drivers apart.
      foreign[i].uuid[0] ^= 0xff;
      foreign[i].uuid[1] = static_cast<uint8_t>(i);
      foreign[i].host = false;
    }
    accelerator.driver = &host_driver;
    accelerator.properties = device_properties(ZE_DEVICE_TYPE_VPU, 0x7d1d, ZE_DEVICE_PROPERTY_FLAG_INTEGRATED,
                                               "Inferium host accelerator", 1);
    // The order sets the ordinals: 0 is compute and 1 is copy, with a single queue each, so only
    // index 0 is valid in either group.
    accelerator.queue_groups = {queue_group(ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE, 1),
                                queue_group(ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY, 1)};
    gpu.driver = &host_driver;
    gpu.properties = device_properties(ZE_DEVICE_TYPE_GPU, 0x56a0, 0, "Inferium host GPU", 2);
    // Ordinal 0 takes both compute and copy work on four queues, and ordinal 1 takes copies only
    // on two. A queue with ordinal 0 and index 3 is therefore accepted here but refused on the
    // accelerator.
    gpu.queue_groups = {
        queue_group(ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE | ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY,
                    4),
        queue_group(ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY, 2)};
    // One counter keeps the identities of the devices distinct: the accelerator gets bus 0, a
    // first LUID byte of 0xa0 and node mask 1, and the GPU gets bus 1, 0xa1 and mask 2.
    uint32_t bus = 0;
    for (auto* device : {&accelerator, &gpu}) {
      device->pci = ze_pci_ext_properties_t{};
      device->pci.stype = ZE_STRUCTURE_TYPE_PCI_EXT_PROPERTIES;
      device->pci.address = {0, bus, 0x0b, 0};
      device->pci.maxSpeed = {4, 16, 32'000'000'000};
      std::memset(device->luid.id, 0, sizeof device->luid.id);
      device->luid.id[0] = static_cast<uint8_t>(0xa0 + bus);
      device->node_mask = 1u << bus;
      ++bus;
    }
    // zeDeviceGet reports devices in this order, so a caller that asks for one device receives the
    // accelerator.
    host_driver.devices = {&accelerator, &gpu};
  }
};

// The runtime's objects are never destroyed: a host program may destroy its last queues and
// contexts from its own statics at exit, after the statics of this library.
host_platform& platform() {
  // The language runs this initialisation once even when several threads arrive together, so every
  // caller sees the same fully built object and the handles never change.
  static auto* value = new host_platform;
  return *value;
}

// Compares addresses without reading through the handle, so a stray pointer is refused rather than
// followed. All slots of the foreign array count as known, even those beyond the number that
// zeDriverGet currently reports.
bool known_driver(ze_driver_handle_t driver) {
  auto& p = platform();
  if (driver == &p.host_driver) return true;
  for (auto& f : p.foreign) {
    if (driver == &f) return true;
  }
  return false;
}

// The result of the driver-handle checks every driver entry point makes first: a null handle,
// then a handle that names none of the drivers.
ze_result_t check_driver(ze_driver_handle_t driver) {
  if (driver == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (!known_driver(driver)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  return ZE_RESULT_SUCCESS;
}

bool known_device(ze_device_handle_t device) {
  return device == &platform().accelerator || device == &platform().gpu;
}

// Guards each use of live_contexts(); hold it for the whole lookup, insertion or removal.
std::mutex& contexts_lock() {
  static std::mutex lock;
  return lock;
}

// Holds the contexts created and not yet destroyed. It is what lets a handle be checked by address
// alone, without touching an object that may already be deleted.
std::set<ze_context_handle_t>& live_contexts() {
  static auto* contexts = new std::set<ze_context_handle_t>;
  return *contexts;
}

}  // namespace

namespace inferium::platform::ze_host {
// Gives false for a null handle and for an unknown one alike, which is why the device entry points
// answer both with ZE_RESULT_ERROR_INVALID_NULL_HANDLE.
bool device_is_valid(ze_device_handle_t device) { return device != nullptr && known_device(device); }
// The answer holds only for the moment of the lookup: once the lock is released, another thread
// may destroy the context, so callers must keep it alive themselves while they use it.
bool context_is_live(ze_context_handle_t context) {
  std::lock_guard<std::mutex> guard(contexts_lock());
  return live_contexts().count(context) != 0;
}
}  // namespace inferium::platform::ze_host

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeInit(ze_init_flags_t flags) {
  ZE_HOST_ENTRY("zeInit");
  // Accepts no flags, either flag or both, and refuses any other bit. The accepted flags are not
  // stored, so they do not narrow the devices that zeDeviceGet lists.
  if ((flags & ~static_cast<ze_init_flags_t>(ZE_INIT_FLAG_GPU_ONLY | ZE_INIT_FLAG_VPU_ONLY)) != 0) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  // Builds the drivers and devices before the flag is raised, so a thread that sees the flag finds
  // them ready. Repeated calls reuse the same objects.
  platform();
  initialised.store(true);
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDriverGet(uint32_t* pCount, ze_driver_handle_t* phDrivers) {
  ZE_HOST_ENTRY("zeDriverGet");
  if (!initialised.load()) return ZE_RESULT_ERROR_UNINITIALIZED;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Read once, so that the total and the choice of entries below agree within this call.
  const uint32_t foreign = current_driver_config().foreign_drivers_before;
  const uint32_t total = foreign + 1;
  // Foreign drivers come first and the host driver last. With two foreign drivers the total is 3:
  // entries 0 and 1 are foreign and entry 2 is the host, so a caller that takes only the first
  // entry gets a driver without devices.
  return fill_counted(pCount, phDrivers, total, [&](uint32_t i) {
    phDrivers[i] = i < foreign ? &platform().foreign[i] : &platform().host_driver;
  });
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDriverGetApiVersion(ze_driver_handle_t hDriver,
                                                          ze_api_version_t* version) {
  ZE_HOST_ENTRY("zeDriverGetApiVersion");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  if (version == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *version = current_driver_config().api_version;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDriverGetProperties(ze_driver_handle_t hDriver,
                                                          ze_driver_properties_t* pDriverProperties) {
  ZE_HOST_ENTRY("zeDriverGetProperties");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  if (pDriverProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::memcpy(pDriverProperties->uuid.id, hDriver->uuid, ZE_MAX_DRIVER_UUID_SIZE);
  pDriverProperties->driverVersion = current_driver_config().driver_version;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDriverGetExtensionProperties(
    ze_driver_handle_t hDriver, uint32_t* pCount, ze_driver_extension_properties_t* pExtensionProperties) {
  ZE_HOST_ENTRY("zeDriverGetExtensionProperties");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A copy of the list, so the total and the entries written below come from the same state of the
  // configuration.
  const auto extensions = current_driver_config().extensions;
  const auto total = static_cast<uint32_t>(extensions.size());
  return fill_counted(pCount, pExtensionProperties, total,
                      [&](uint32_t i) { pExtensionProperties[i] = extensions[i]; });
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDriverGetExtensionFunctionAddress(ze_driver_handle_t hDriver,
                                                                        const char* name,
                                                                        void** ppFunctionAddress) {
  ZE_HOST_ENTRY("zeDriverGetExtensionFunctionAddress");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  if (name == nullptr || ppFunctionAddress == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  bool offered = false;
  for (const auto& record : current_driver_config().extensions) {
    // Matches whole names, since the comparison includes the terminator: a name that is merely the
    // beginning of a listed one does not match. The limit keeps it within the record's fixed-size
    // field.
    if (std::strncmp(record.name, name, ZE_MAX_EXTENSION_NAME) == 0) {
      offered = true;
      break;
    }
  }
  // The configuration decides first: a name it does not list is refused without looking for a
  // table, and a listed name without a table is refused too. In both cases the caller's pointer is
  // left unwritten.
  void* table = offered ? extension_table(name) : nullptr;
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  *ppFunctionAddress = table;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGet(ze_driver_handle_t hDriver, uint32_t* pCount,
                                                ze_device_handle_t* phDevices) {
  ZE_HOST_ENTRY("zeDeviceGet");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A foreign driver's list is empty, so the call succeeds with a count of 0 instead of failing.
  const auto total = static_cast<uint32_t>(hDriver->devices.size());
  return fill_counted(pCount, phDevices, total, [&](uint32_t i) { phDevices[i] = hDriver->devices[i]; });
}

// No device has sub-devices, so the count is always set to 0 and the array, left unnamed, is never
// written.
ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetSubDevices(ze_device_handle_t hDevice, uint32_t* pCount,
                                                          ze_device_handle_t*) {
  ZE_HOST_ENTRY("zeDeviceGetSubDevices");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *pCount = 0;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetProperties(ze_device_handle_t hDevice,
                                                          ze_device_properties_t* pDeviceProperties) {
  ZE_HOST_ENTRY("zeDeviceGetProperties");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pDeviceProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  copy_keeping_chain(*pDeviceProperties, hDevice->properties);
  // Read after the copy, which kept the caller's values, so these describe what the caller asked
  // for and not the stored record.
  const ze_structure_type_t stype = pDeviceProperties->stype;
  void* const next = pDeviceProperties->pNext;
  // The 1.2 form of the structure expects a frequency where the older one expects nanoseconds per
  // tick. The stored 1 ns tick becomes 1,000,000,000 ticks per second, and only in the caller's
  // copy.
  if (stype == ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES_1_2) {
    pDeviceProperties->timerResolution = 1'000'000'000;  // cycles per second of the nanosecond clock
  }
  // The search returns a pointer to const, yet the record belongs to the caller and is meant to be
  // filled, hence the cast. A caller that did not chain a LUID record simply gets none.
  auto* luid = static_cast<ze_device_luid_ext_properties_t*>(
      const_cast<void*>(find_in_chain(next, ZE_STRUCTURE_TYPE_DEVICE_LUID_EXT_PROPERTIES)));
  if (luid != nullptr) {
    luid->luid = hDevice->luid;
    luid->nodeMask = hDevice->node_mask;
  }
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetCommandQueueGroupProperties(
    ze_device_handle_t hDevice, uint32_t* pCount, ze_command_queue_group_properties_t* pProperties) {
  ZE_HOST_ENTRY("zeDeviceGetCommandQueueGroupProperties");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto total = static_cast<uint32_t>(hDevice->queue_groups.size());
  // Entry i describes ordinal i. Each array element keeps its own structure type and chain, so
  // callers may chain a different record to each.
  return fill_counted(pCount, pProperties, total,
                      [&](uint32_t i) { copy_keeping_chain(pProperties[i], hDevice->queue_groups[i]); });
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetMemoryProperties(
    ze_device_handle_t hDevice, uint32_t* pCount, ze_device_memory_properties_t* pMemProperties) {
  ZE_HOST_ENTRY("zeDeviceGetMemoryProperties");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // There is one memory per device, so the total is always 1. Fields are written one by one, which
  // leaves the caller's structure type and chain untouched.
  return fill_counted(pCount, pMemProperties, 1, [&](uint32_t i) {
    pMemProperties[i].flags = 0;
    pMemProperties[i].maxClockRate = 1600;
    pMemProperties[i].maxBusWidth = 64;
    pMemProperties[i].totalSize = device_memory_total;
    std::strncpy(pMemProperties[i].name, "host heap", ZE_MAX_DEVICE_NAME - 1);
  });
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetExternalMemoryProperties(
    ze_device_handle_t hDevice, ze_device_external_memory_properties_t* pExternalMemoryProperties) {
  ZE_HOST_ENTRY("zeDeviceGetExternalMemoryProperties");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pExternalMemoryProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Nothing can be imported or exported yet: shared handles arrive with the Direct3D layer.
  pExternalMemoryProperties->memoryAllocationImportTypes = 0;
  pExternalMemoryProperties->memoryAllocationExportTypes = 0;
  pExternalMemoryProperties->imageImportTypes = 0;
  pExternalMemoryProperties->imageExportTypes = 0;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeDevicePciGetPropertiesExt(ze_device_handle_t hDevice,
                                                                ze_pci_ext_properties_t* pPciProperties) {
  ZE_HOST_ENTRY("zeDevicePciGetPropertiesExt");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pPciProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Only these two fields are copied; assigning the whole record would replace the caller's chain
  // pointer with the stored one.
  pPciProperties->address = hDevice->pci.address;
  pPciProperties->maxSpeed = hDevice->pci.maxSpeed;
  return ZE_RESULT_SUCCESS;
}

// Reads the clock once and reports that value as both timestamps, so the offset a caller computes
// between host and device is exactly zero.
ZE_APIEXPORT ze_result_t ZE_APICALL zeDeviceGetGlobalTimestamps(ze_device_handle_t hDevice,
                                                                uint64_t* hostTimestamp,
                                                                uint64_t* deviceTimestamp) {
  ZE_HOST_ENTRY("zeDeviceGetGlobalTimestamps");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (hostTimestamp == nullptr || deviceTimestamp == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *deviceTimestamp = device_timestamp();
  *hostTimestamp = *deviceTimestamp;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeContextCreate(ze_driver_handle_t hDriver, const ze_context_desc_t* desc,
                                                    ze_context_handle_t* phContext) {
  ZE_HOST_ENTRY("zeContextCreate");
  if (const ze_result_t checked = check_driver(hDriver); checked != ZE_RESULT_SUCCESS) return checked;
  // A foreign driver passes the handle check above but cannot hold contexts, so it is refused
  // separately.
  if (!hDriver->host) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc == nullptr || phContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  auto* context = new _ze_context_handle_t{hDriver};
  std::lock_guard<std::mutex> guard(contexts_lock());
  // The context is listed before its handle is handed out, so a caller never holds a new handle
  // that context_is_live would deny.
  live_contexts().insert(context);
  *phContext = context;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeContextDestroy(ze_context_handle_t hContext) {
  ZE_HOST_ENTRY("zeContextDestroy");
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  {
    std::lock_guard<std::mutex> guard(contexts_lock());
    // Removing the entry claims the context: of two threads destroying the same one, only the
    // first gets past this line, and the other returns without touching the object.
    if (live_contexts().erase(hContext) == 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  // Runs after the context has left the live set and without contexts_lock() held, but before the
  // delete, so the handle still points at an existing object during the release.
  release_context_allocations(hContext);
  delete hContext;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeContextGetStatus(ze_context_handle_t hContext) {
  ZE_HOST_ENTRY("zeContextGetStatus");
  // Null is never in the live set, so a null handle and a destroyed context get the same error.
  return context_is_live(hContext) ? ZE_RESULT_SUCCESS : ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
}

}  // extern "C"
