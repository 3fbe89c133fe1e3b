/*
 * Finds the GPUs that Level Zero reports, describes each one in a device_info_record, and lets an
 * engine allocate, look up and copy memory on a device. An engine whose device has no driver works
 * in host memory: its context and queue stay null, and the memory methods choose their path by
 * that. One mutex guards the byte counters, the table of host blocks and the use of the queue. The
 * deleter of each block calls back into its engine, so the engine must outlive the memory it hands
 * out.
 */
#include "inferium/gfx/gfx_device.hpp"

#include <cstring>
#include <exception>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/level_zero/level_zero_api.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::gfx {

namespace {

std::mutex& enumeration_mutex() {
  static std::mutex m;
  return m;
}
// Read and written under enumeration_mutex; while it is empty, the runtime is asked.
device_enumeration_function& enumeration_override() {
  static device_enumeration_function f;
  return f;
}

device_info_record record_from_properties(const ze_device_properties_t& p) {
  device_info_record info;
  // The total of execution units, which element_type_figure scales: 1 slice of 6 subslices with 16
  // units each gives 96.
  info.code32 = p.numSlices * p.numSubslicesPerSlice * p.numEUsPerSubslice;
  info.word = p.coreClockRate;
  info.words64[0] = p.maxMemAllocSize;
  info.words64[2] = p.maxMemAllocSize;  // the memory the device can hold
  info.words64[3] = p.timerResolution;
  info.flags16[0] = 1;   // 16-bit floating point
  info.flags16[12] = 1;  // 8-bit dot products
  info.hex_id = p.deviceId;
  info.name = p.name;
  info.runtime_text = "host-ze-1.0";
  info.device_type = (p.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) != 0 ? 1 : 0;
  // The host GPU reports the architecture of the lowest entry of the architecture table.
  info.version_major = 12;
  info.version_minor = 0;
  info.version_patch = 0;
  info.factor_a = p.numEUsPerSubslice;
  info.factor_b = p.numSubslicesPerSlice * p.numSlices;
  info.parallel_units = static_cast<std::int32_t>(p.numSlices);
  // Copies as many bytes as id16 holds, so id16 must not be longer than the 16 bytes of a Level
  // Zero UUID. is_same_device compares these bytes when neither device has a handle.
  std::memcpy(info.id16.data(), p.uuid.id, info.id16.size());
  info.size64 = p.physicalEUSimdWidth;
  return info;
}

// A failing Level Zero call is not raised as an error: if initialisation or the driver list fails,
// the map comes back empty; if a driver or a device fails, only that one is left out.
gfx_device_map runtime_enumeration(const device_enumeration_request& request) {
  gfx_device_map devices;
  try {
    level_zero::level_zero_api();
  } catch (const std::exception&) {
    return devices;  // no runtime on this machine: no devices
  }
  if (zeInit(ZE_INIT_FLAG_GPU_ONLY) != ZE_RESULT_SUCCESS) return devices;
  std::uint32_t driver_count = 0;
  // The first call, with a null array, asks only for the count; the second fills an array of that
  // length. Devices are listed below by the same pair of calls.
  if (zeDriverGet(&driver_count, nullptr) != ZE_RESULT_SUCCESS || driver_count == 0) return devices;
  std::vector<ze_driver_handle_t> drivers(driver_count);
  if (zeDriverGet(&driver_count, drivers.data()) != ZE_RESULT_SUCCESS) return devices;
  std::int32_t index = 0;
  for (std::uint32_t d = 0; d < driver_count; ++d) {
    std::uint32_t count = 0;
    if (zeDeviceGet(drivers[d], &count, nullptr) != ZE_RESULT_SUCCESS || count == 0) continue;
    std::vector<ze_device_handle_t> handles(count);
    if (zeDeviceGet(drivers[d], &count, handles.data()) != ZE_RESULT_SUCCESS) continue;
    for (std::uint32_t i = 0; i < count; ++i) {
      ze_device_properties_t p{};
      p.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
      if (zeDeviceGetProperties(handles[i], &p) != ZE_RESULT_SUCCESS || p.type != ZE_DEVICE_TYPE_GPU)
        continue;
      // The number counts GPUs across all drivers and grows before the filter, so device_index
      // means the same with or without a native context. With two GPUs, a native context and
      // device_index 1, only the second is returned, under id "0"; without a native context both
      // are, under "0" and "1".
      const std::int32_t this_index = index++;
      if (request.native_context != 0 && this_index != request.device_index) continue;
      const std::string id = request.native_context != 0 ? "0" : std::to_string(this_index);
      devices.emplace(id, std::make_shared<gfx_device>(record_from_properties(p), drivers[d], handles[i]));
    }
  }
  return devices;
}

}  // namespace

// With 96 units, f32 gives 96 * 16 = 1536 and i8 gives 96 * 64 = 6144. An element type outside the
// listed ones gives 0.
float gfx_device::element_type_figure(std::int32_t element_code) const {
  const float units = static_cast<float>(info_.code32);
  using C = core::element_code;
  switch (static_cast<C>(element_code)) {
    case C::f16:
      return units * 32.0f;
    case C::f32:
      return units * 16.0f;
    case C::i8:
    case C::u8:
      return units * 64.0f;
    default:
      return 0.0f;
  }
}

bool gfx_device::is_same_device(const gfx_device& other) const {
  // As soon as one side has a handle, the handles decide, so a device with a handle never equals
  // one without.
  if (handle_ != nullptr || other.handle_ != nullptr) return handle_ == other.handle_;
  return info_.id16 == other.info_.id16;
}

gfx_device_map enumerate_gfx_devices(const device_enumeration_request& request) {
  device_enumeration_function f;
  {
    std::lock_guard<std::mutex> lock(enumeration_mutex());
    // The function is copied under the lock and called after its release, so an enumeration
    // function may itself replace the override without a deadlock.
    f = enumeration_override();
  }
  return f ? f(request) : runtime_enumeration(request);
}

void set_device_enumeration_for_tests(device_enumeration_function function) {
  std::lock_guard<std::mutex> lock(enumeration_mutex());
  enumeration_override() = std::move(function);
}

gfx_engine::gfx_engine(gfx_device_ptr device) : device_(std::move(device)) {
  INFERIUM_CHECK(device_ != nullptr, "an engine needs a device");
  if (device_->driver() == nullptr) return;
  ze_context_desc_t context_desc{};
  context_desc.stype = ZE_STRUCTURE_TYPE_CONTEXT_DESC;
  INFERIUM_ZE_CHECK("zeContextCreate", zeContextCreate(device_->driver(), &context_desc, &context_));
  ze_command_queue_desc_t queue_desc{};
  queue_desc.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC;
  queue_desc.ordinal = 0;
  queue_desc.mode = ZE_COMMAND_QUEUE_MODE_DEFAULT;
  const ze_result_t made = zeCommandQueueCreate(context_, device_->handle(), &queue_desc, &queue_);
  if (made != ZE_RESULT_SUCCESS) {
    // The destructor does not run for an object whose constructor throws, so the context is
    // released here before the check below raises the stored failure.
    zeContextDestroy(context_);
    INFERIUM_ZE_CHECK("zeCommandQueueCreate", made);
  }
}

gfx_engine::~gfx_engine() {
  // The queue was created in the context, so it goes first.
  if (queue_ != nullptr) zeCommandQueueDestroy(queue_);
  if (context_ != nullptr) zeContextDestroy(context_);
}

size_map gfx_engine::memory_statistics() const {
  // Both figures are read under one lock, so they belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return size_map{{used_memory_entry, in_use_}, {"device_mem_max", peak_}};
}

std::shared_ptr<void> gfx_engine::allocate(std::size_t bytes) {
  // An empty request becomes one byte, so it still gets a block of its own, which
  // resolve_memory_handle can find on the host path. It also counts as one byte in the statistics.
  if (bytes == 0) bytes = 1;
  void* memory = nullptr;
  if (context_ != nullptr) {
    ze_device_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC;
    INFERIUM_ZE_CHECK("zeMemAllocDevice",
                      zeMemAllocDevice(context_, &desc, bytes, 64, device_->handle(), &memory));
  } else {
    memory = ::operator new (bytes, std::align_val_t{64});
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted only after the allocation has succeeded, so a failed one leaves both figures alone.
    in_use_ += bytes;
    if (in_use_ > peak_) peak_ = in_use_;
    if (context_ == nullptr) host_allocations_[reinterpret_cast<std::uintptr_t>(memory)] = bytes;
  }
  _ze_context_handle_t* context = context_;
  return std::shared_ptr<void>(memory, [this, context, bytes](void* p) {
    // The deleter takes the engine's mutex, so the last reference to a block must not be dropped
    // by a thread that already holds it. The captured size is the one that was added, so in_use_
    // falls by exactly what it rose.
    std::lock_guard<std::mutex> lock(mutex_);
    if (context != nullptr) {
      zeMemFree(context, p);
    } else {
      // Erased before the lock is released: another thread may be given the same address as soon
      // as it is freed, and its new entry must not be the one removed.
      host_allocations_.erase(reinterpret_cast<std::uintptr_t>(p));
      ::operator delete (p, std::align_val_t{64});
    }
    in_use_ -= bytes;
  });
}

gfx_engine::memory_handle_range gfx_engine::resolve_memory_handle(std::uint64_t handle) const {
  INFERIUM_CHECK(handle != 0, "A shared tensor needs a non-zero memory handle");
  if (context_ == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uintptr_t key = static_cast<std::uintptr_t>(handle);
    // upper_bound gives the first block that starts above the key, so only the block before it can
    // hold the key. With a block of 64 bytes at 1024 and another at 2048, key 1034 finds 2048,
    // steps back to 1024, passes 1034 < 1088 and returns 1088 - 1034 = 54 remaining bytes.
    auto holder = host_allocations_.upper_bound(key);
    INFERIUM_CHECK(holder != host_allocations_.begin(), "The device does not know the memory handle ",
                   handle);
    --holder;
    INFERIUM_CHECK(key < holder->first + holder->second, "The device does not know the memory handle ",
                   handle);
    return {reinterpret_cast<void*>(key), holder->first + holder->second - key};
  }
  // The runtime answers for its own allocations only: it looks the handle up, it never reads
  // through it. The range query is asked of the loaded runtime library directly (it is not one of
  // the entry points the back-end forwards).
  const void* const id = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(handle));
  ze_memory_allocation_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES;
  INFERIUM_ZE_CHECK("zeMemGetAllocProperties", zeMemGetAllocProperties(context_, id, &properties, nullptr));
  INFERIUM_CHECK(properties.type != ZE_MEMORY_TYPE_UNKNOWN && properties.id != 0,
                 "The device does not know the memory handle ", handle);
  using range_query = ze_result_t(ZE_APICALL*)(ze_context_handle_t, const void*, void**, size_t*);
  const auto query = reinterpret_cast<range_query>(
      host::shared_library_symbol(level_zero::level_zero_api().library, "zeMemGetAddressRange"));
  void* base = nullptr;
  std::size_t size = 0;
  INFERIUM_ZE_CHECK("zeMemGetAddressRange", query(context_, id, &base, &size));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t key = static_cast<std::uintptr_t>(handle);
  // key >= start has to be tested first, because the unsigned key - start would wrap below it.
  // Comparing the offset with the size also avoids a sum that could overflow.
  INFERIUM_CHECK(base != nullptr && key >= start && key - start < size,
                 "The device does not know the memory handle ", handle);
  return {reinterpret_cast<void*>(key), size - (key - start)};
}

void gfx_engine::copy(void* destination, const void* source, std::size_t bytes) {
  if (bytes == 0) return;
  if (queue_ == nullptr) {
    std::memcpy(destination, source, bytes);
    return;
  }
  // Held until the device has finished, so copies through one engine's queue run one at a time,
  // and the bookkeeping of allocations and releases waits for them.
  std::lock_guard<std::mutex> lock(mutex_);
  ze_command_list_desc_t list_desc{};
  list_desc.stype = ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC;
  ze_command_list_handle_t list = nullptr;
  INFERIUM_ZE_CHECK("zeCommandListCreate",
                    zeCommandListCreate(context_, device_->handle(), &list_desc, &list));
  ze_fence_handle_t fence = nullptr;
  ze_result_t result = level_zero::level_zero_api().zeCommandListAppendMemoryCopy(list, destination, source,
                                                                                  bytes, nullptr, 0, nullptr);
  // From here on a step runs only if the ones before it succeeded, and failed names the last one
  // tried. An error therefore falls through to the clean-up, and the final check raises it under
  // the right name.
  const char* failed = "zeCommandListAppendMemoryCopy";
  if (result == ZE_RESULT_SUCCESS) {
    failed = "zeCommandListClose";
    result = zeCommandListClose(list);
  }
  if (result == ZE_RESULT_SUCCESS) {
    ze_fence_desc_t fence_desc{};
    fence_desc.stype = ZE_STRUCTURE_TYPE_FENCE_DESC;
    failed = "zeFenceCreate";
    result = zeFenceCreate(queue_, &fence_desc, &fence);
  }
  if (result == ZE_RESULT_SUCCESS) {
    failed = "zeCommandQueueExecuteCommandLists";
    result = zeCommandQueueExecuteCommandLists(queue_, 1, &list, fence);
  }
  if (result == ZE_RESULT_SUCCESS) {
    failed = "zeFenceHostSynchronize";
    // Waits without a time limit. On success the copy is complete, so the caller may reuse both
    // buffers, and the fence and the list are no longer in use when they are destroyed.
    result = zeFenceHostSynchronize(fence, UINT64_MAX);
  }
  if (fence != nullptr) zeFenceDestroy(fence);
  zeCommandListDestroy(list);
  INFERIUM_ZE_CHECK(failed, result);
}

std::shared_ptr<gfx_engine> make_gfx_engine(std::int32_t, std::int32_t, gfx_device_ptr device) {
  return std::make_shared<gfx_engine>(std::move(device));
}

}  // namespace inferium::gfx
