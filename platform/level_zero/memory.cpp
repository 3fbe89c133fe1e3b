// Host, device and shared memory of the host runtime. Every kind comes from the host heap; one
// registry knows every live allocation so that zeMemGetAllocProperties can classify any address.

#include <cstdlib>
#include <map>

#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;

namespace {

constexpr size_t default_alignment = 64;
constexpr uint64_t page_size = 4096;

struct allocation {
  size_t size;
  ze_memory_type_t type;
  ze_context_handle_t context;
  ze_device_handle_t device;
  uint64_t id;
};

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

std::map<uintptr_t, allocation>& registry() {
  // Never destroyed, so that frees from a host program's statics at exit still find their records.
  static auto* table = new std::map<uintptr_t, allocation>;
  return *table;
}

uint64_t next_allocation_id() {
  static std::atomic<uint64_t> id{0};
  return ++id;
}

// Import and export descriptors ask for memory the host runtime cannot share yet; refusing them
// keeps an allocation from silently standing in for memory the caller meant to share.
bool imports_memory(const void* next) {
  return find_in_chain(next, ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_FD) != nullptr ||
         find_in_chain(next, ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32) != nullptr ||
         find_in_chain(next, ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_EXPORT_DESC) != nullptr;
}

bool is_power_of_two(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

ze_result_t allocate(ze_context_handle_t context, ze_device_handle_t device, ze_memory_type_t type,
                     size_t size, size_t alignment, void** pptr) {
  if (context == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(context)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (size == 0) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  if (alignment == 0) alignment = default_alignment;
  if (!is_power_of_two(alignment)) return ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  const uint64_t limit = 1ull << 32;  // maxMemAllocSize of the host devices
  if (size > limit) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, rounded);
  if (memory == nullptr) {
    return type == ZE_MEMORY_TYPE_HOST ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY
                                       : ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  {
    std::lock_guard<std::mutex> guard(registry_lock());
    registry()[reinterpret_cast<uintptr_t>(memory)] =
        allocation{size, type, context, device, next_allocation_id()};
  }
  *pptr = memory;
  return ZE_RESULT_SUCCESS;
}

// The allocation holding `address`, or end().
std::map<uintptr_t, allocation>::iterator find_holding(uintptr_t address) {
  auto& table = registry();
  auto after = table.upper_bound(address);
  if (after == table.begin()) return table.end();
  auto holder = std::prev(after);
  return address < holder->first + holder->second.size ? holder : table.end();
}

}  // namespace

namespace inferium::platform::ze_host {

uint64_t context_allocated_bytes(ze_context_handle_t context) {
  std::lock_guard<std::mutex> guard(registry_lock());
  uint64_t bytes = 0;
  for (const auto& [address, held] : registry()) {
    if (held.context == context) bytes += held.size;
  }
  return bytes;
}

void release_context_allocations(ze_context_handle_t context) {
  std::lock_guard<std::mutex> guard(registry_lock());
  auto& table = registry();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.context == context) {
      std::free(reinterpret_cast<void*>(it->first));
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace inferium::platform::ze_host

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemAllocHost(ze_context_handle_t hContext,
                                                   const ze_host_mem_alloc_desc_t* host_desc, size_t size,
                                                   size_t alignment, void** pptr) {
  ZE_HOST_ENTRY("zeMemAllocHost");
  if (host_desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if ((host_desc->flags & ~0x7u) != 0) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  if (imports_memory(host_desc->pNext)) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  return allocate(hContext, nullptr, ZE_MEMORY_TYPE_HOST, size, alignment, pptr);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemAllocDevice(ze_context_handle_t hContext,
                                                     const ze_device_mem_alloc_desc_t* device_desc,
                                                     size_t size, size_t alignment,
                                                     ze_device_handle_t hDevice, void** pptr) {
  ZE_HOST_ENTRY("zeMemAllocDevice");
  if (!device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (device_desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (device_desc->ordinal != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (imports_memory(device_desc->pNext)) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  return allocate(hContext, hDevice, ZE_MEMORY_TYPE_DEVICE, size, alignment, pptr);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemAllocShared(ze_context_handle_t hContext,
                                                     const ze_device_mem_alloc_desc_t* device_desc,
                                                     const ze_host_mem_alloc_desc_t* host_desc, size_t size,
                                                     size_t alignment, ze_device_handle_t hDevice,
                                                     void** pptr) {
  ZE_HOST_ENTRY("zeMemAllocShared");
  if (hDevice != nullptr && !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (device_desc == nullptr || host_desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (device_desc->ordinal != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (imports_memory(device_desc->pNext) || imports_memory(host_desc->pNext)) {
    return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  }
  return allocate(hContext, hDevice, ZE_MEMORY_TYPE_SHARED, size, alignment, pptr);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemFree(ze_context_handle_t hContext, void* ptr) {
  ZE_HOST_ENTRY("zeMemFree");
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::lock_guard<std::mutex> guard(registry_lock());
  auto found = registry().find(reinterpret_cast<uintptr_t>(ptr));
  if (found == registry().end() || found->second.context != hContext) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  registry().erase(found);
  std::free(ptr);
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemGetAllocProperties(
    ze_context_handle_t hContext, const void* ptr, ze_memory_allocation_properties_t* pMemAllocProperties,
    ze_device_handle_t* phDevice) {
  ZE_HOST_ENTRY("zeMemGetAllocProperties");
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr || pMemAllocProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::lock_guard<std::mutex> guard(registry_lock());
  auto holder = find_holding(reinterpret_cast<uintptr_t>(ptr));
  if (holder == registry().end() || holder->second.context != hContext) {
    pMemAllocProperties->type = ZE_MEMORY_TYPE_UNKNOWN;
    pMemAllocProperties->id = 0;
    pMemAllocProperties->pageSize = 0;
    if (phDevice != nullptr) *phDevice = nullptr;
    return ZE_RESULT_SUCCESS;
  }
  pMemAllocProperties->type = holder->second.type;
  pMemAllocProperties->id = holder->second.id;
  pMemAllocProperties->pageSize = page_size;
  if (phDevice != nullptr) *phDevice = holder->second.device;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeMemGetAddressRange(ze_context_handle_t hContext, const void* ptr,
                                                         void** pBase, size_t* pSize) {
  ZE_HOST_ENTRY("zeMemGetAddressRange");
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::lock_guard<std::mutex> guard(registry_lock());
  auto holder = find_holding(reinterpret_cast<uintptr_t>(ptr));
  if (holder == registry().end() || holder->second.context != hContext)
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (pBase != nullptr) *pBase = reinterpret_cast<void*>(holder->first);
  if (pSize != nullptr) *pSize = holder->second.size;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
