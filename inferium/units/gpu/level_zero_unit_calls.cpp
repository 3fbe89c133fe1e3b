// The Level Zero entry points that the GPU units call beyond the back-end's table: kernel
// arguments and launches, image copies, samplers, shared memory and queue synchronisation. Like
// the back-end's, these are forwarding functions of the published names and signatures that call
// the loader library the back-end loaded, resolving each name on its first call.

#include <level_zero/ze_api.h>

#include <atomic>

#include "inferium/core/errors.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/level_zero/level_zero_api.hpp"

namespace inferium::units {
namespace {

// Resolves a name in the loader library once; null when the loader lacks it (the call then
// reports ZE_RESULT_ERROR_UNINITIALIZED rather than raising).
template <typename Entry>
Entry resolve(std::atomic<Entry>& slot, const char* name) {
  // The acquire load pairs with the release store below, so a thread that finds the pointer also
  // sees what the resolving thread wrote before it. Threads that meet here on a first call each
  // look the name up and store the address of the same symbol, so no lock is needed.
  Entry entry = slot.load(std::memory_order_acquire);
  if (entry != nullptr) return entry;
  try {
    auto& table = level_zero::level_zero_api();
    // The lookup uses the library handle held in the back-end's table. A std::exception from
    // fetching the table or the symbol ends in the catch below and so does not cross the extern
    // "C" functions, whose callers expect a result code.
    entry = reinterpret_cast<Entry>(host::shared_library_symbol(table.library, name));
  } catch (const std::exception&) {
    return nullptr;
  }
  // Reached only when the lookup did not throw. After a failure the slot stays null, so the next
  // call looks again instead of remembering the failure.
  slot.store(entry, std::memory_order_release);
  return entry;
}

}  // namespace
}  // namespace inferium::units

// Forms the whole body of a forwarding function. The static slot belongs to the function in which
// the macro is expanded, so each entry point caches its own pointer, typed by decltype from the
// ze_api.h declaration. The last line has no semicolon because the use supplies it.
#define INFERIUM_UNIT_FORWARD(name, ...)                       \
  static std::atomic<decltype(&::name)> slot_{nullptr};        \
  auto entry_ = ::inferium::units::resolve(slot_, #name);      \
  if (entry_ == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED; \
  return entry_(__VA_ARGS__)

extern "C" {

// This definition has the published name itself, so a plain call to that name in the body would
// recurse. The call has to go through the resolved pointer.
ze_result_t ZE_APICALL zeKernelSetGroupSize(ze_kernel_handle_t kernel, uint32_t x, uint32_t y, uint32_t z) {
  INFERIUM_UNIT_FORWARD(zeKernelSetGroupSize, kernel, x, y, z);
}

// The size counts the bytes behind value. The merge unit's reductions pass 8 for a buffer, with
// value pointing at the variable that holds the address, and 4 for a pitch.
ze_result_t ZE_APICALL zeKernelSetArgumentValue(ze_kernel_handle_t kernel, uint32_t index, size_t size,
                                                const void* value) {
  INFERIUM_UNIT_FORWARD(zeKernelSetArgumentValue, kernel, index, size, value);
}

// The merge unit passes a null signal and no wait events here and orders its launches with
// barriers instead.
ze_result_t ZE_APICALL zeCommandListAppendLaunchKernel(ze_command_list_handle_t list,
                                                       ze_kernel_handle_t kernel,
                                                       const ze_group_count_t* groups,
                                                       ze_event_handle_t signal, uint32_t wait_count,
                                                       ze_event_handle_t* waits) {
  INFERIUM_UNIT_FORWARD(zeCommandListAppendLaunchKernel, list, kernel, groups, signal, wait_count, waits);
}

ze_result_t ZE_APICALL zeCommandListAppendImageCopyFromMemory(ze_command_list_handle_t list,
                                                              ze_image_handle_t image, const void* source,
                                                              const ze_image_region_t* region,
                                                              ze_event_handle_t signal, uint32_t wait_count,
                                                              ze_event_handle_t* waits) {
  INFERIUM_UNIT_FORWARD(zeCommandListAppendImageCopyFromMemory, list, image, source, region, signal,
                        wait_count, waits);
}

// When the entry cannot be resolved the function returns before the call, so the output handle is
// left unwritten. Callers must test the result before using it; the same holds for the other
// creating functions here.
ze_result_t ZE_APICALL zeSamplerCreate(ze_context_handle_t context, ze_device_handle_t device,
                                       const ze_sampler_desc_t* desc, ze_sampler_handle_t* sampler) {
  INFERIUM_UNIT_FORWARD(zeSamplerCreate, context, device, desc, sampler);
}

ze_result_t ZE_APICALL zeSamplerDestroy(ze_sampler_handle_t sampler) {
  INFERIUM_UNIT_FORWARD(zeSamplerDestroy, sampler);
}

// The merge unit sets its pointer to null before this call and tests both the result and the
// pointer, which covers the early return that leaves the pointer untouched.
ze_result_t ZE_APICALL zeMemAllocShared(ze_context_handle_t context,
                                        const ze_device_mem_alloc_desc_t* device_desc,
                                        const ze_host_mem_alloc_desc_t* host_desc, size_t size,
                                        size_t alignment, ze_device_handle_t device, void** pointer) {
  INFERIUM_UNIT_FORWARD(zeMemAllocShared, context, device_desc, host_desc, size, alignment, device, pointer);
}

ze_result_t ZE_APICALL zeImageCreate(ze_context_handle_t context, ze_device_handle_t device,
                                     const ze_image_desc_t* desc, ze_image_handle_t* image) {
  INFERIUM_UNIT_FORWARD(zeImageCreate, context, device, desc, image);
}

ze_result_t ZE_APICALL zeImageDestroy(ze_image_handle_t image) {
  INFERIUM_UNIT_FORWARD(zeImageDestroy, image);
}

ze_result_t ZE_APICALL zeCommandListReset(ze_command_list_handle_t list) {
  INFERIUM_UNIT_FORWARD(zeCommandListReset, list);
}

// The driver's result is passed on unchanged, so a wait that times out reaches the caller as
// ZE_RESULT_NOT_READY and not as success.
ze_result_t ZE_APICALL zeCommandQueueSynchronize(ze_command_queue_handle_t queue, uint64_t timeout) {
  INFERIUM_UNIT_FORWARD(zeCommandQueueSynchronize, queue, timeout);
}

// The three-stage frame unit's reset copies its constant planes into device memory.
ze_result_t ZE_APICALL zeCommandListAppendMemoryCopy(ze_command_list_handle_t list, void* destination,
                                                     const void* source, size_t size,
                                                     ze_event_handle_t signal, uint32_t wait_count,
                                                     ze_event_handle_t* waits) {
  INFERIUM_UNIT_FORWARD(zeCommandListAppendMemoryCopy, list, destination, source, size, signal, wait_count,
                        waits);
}

// The Direct3D 11 interop unit copies into imported textures on an immediate list, plane by plane
// through image views for two-plane frames.
ze_result_t ZE_APICALL zeCommandListCreateImmediate(ze_context_handle_t context, ze_device_handle_t device,
                                                    const ze_command_queue_desc_t* desc,
                                                    ze_command_list_handle_t* list) {
  INFERIUM_UNIT_FORWARD(zeCommandListCreateImmediate, context, device, desc, list);
}

ze_result_t ZE_APICALL zeCommandListAppendImageCopy(ze_command_list_handle_t list,
                                                    ze_image_handle_t destination, ze_image_handle_t source,
                                                    ze_event_handle_t signal, uint32_t wait_count,
                                                    ze_event_handle_t* waits) {
  INFERIUM_UNIT_FORWARD(zeCommandListAppendImageCopy, list, destination, source, signal, wait_count, waits);
}

// This is an experimental extension entry, so a loader may lack it. The caller then gets
// ZE_RESULT_ERROR_UNINITIALIZED and needs to handle that as an ordinary outcome.
ze_result_t ZE_APICALL zeImageViewCreateExp(ze_context_handle_t context, ze_device_handle_t device,
                                            const ze_image_desc_t* desc, ze_image_handle_t image,
                                            ze_image_handle_t* view) {
  INFERIUM_UNIT_FORWARD(zeImageViewCreateExp, context, device, desc, image, view);
}

}  // extern "C"
