// Event pools and events of the host runtime: signalled by commands or by the host, waited for by
// commands or by the host with a time-out.

#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;

extern "C" {

// The pool gets one flag per index it can hold, and those flags are what zeEventCreate,
// zeEventDestroy and zeEventPoolDestroy use to tell taken indexes from free ones. The device list
// is only checked against its count; the pool does not keep it.
ZE_APIEXPORT ze_result_t ZE_APICALL zeEventPoolCreate(ze_context_handle_t hContext,
                                                      const ze_event_pool_desc_t* desc, uint32_t numDevices,
                                                      ze_device_handle_t* phDevices,
                                                      ze_event_pool_handle_t* phEventPool) {
  ZE_HOST_ENTRY("zeEventPoolCreate");
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (numDevices > 0 && phDevices == nullptr) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (desc->count == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  // The vector's elements start out false, so every index of a new pool is free.
  auto* pool =
      new _ze_event_pool_handle_t{hContext, desc->count, desc->flags, std::vector<bool>(desc->count)};
  *phEventPool = pool;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventPoolDestroy(ze_event_pool_handle_t hEventPool) {
  ZE_HOST_ENTRY("zeEventPoolDestroy");
  if (hEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  {
    // Events still refer to their pool, so it stays until the last of them is destroyed.
    std::lock_guard<std::mutex> guard(signal_lock());
    // A single flag still set refuses the call and leaves the pool intact: with four indexes and
    // only index 2 taken, the result is the in-use error.
    for (const bool used : hEventPool->used) {
      if (used) return ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
    }
  }
  delete hEventPool;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventCreate(ze_event_pool_handle_t hEventPool,
                                                  const ze_event_desc_t* desc, ze_event_handle_t* phEvent) {
  ZE_HOST_ENTRY("zeEventCreate");
  if (hEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Indexes run from 0 to count - 1, so a pool of 4 accepts 3 and refuses 4.
  if (desc->index >= hEventPool->count) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(signal_lock());
  // Two events cannot hold one index at the same time; the index can be taken again once
  // zeEventDestroy clears its flag.
  if (hEventPool->used[desc->index]) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  hEventPool->used[desc->index] = true;
  *phEvent = new _ze_event_handle_t{hEventPool, desc->index, false, ZE_RESULT_SUCCESS};
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventDestroy(ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeEventDestroy");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  // The index is given back at once, even when the event object itself has to outlive this call
  // below.
  hEvent->pool->used[hEvent->index] = false;
  // A queue that still runs a batch referring to the event frees it when it is done with it.
  if (hEvent->in_flight != 0) {
    hEvent->destroyed = true;
    return ZE_RESULT_SUCCESS;
  }
  delete hEvent;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventHostSignal(ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeEventHostSignal");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  hEvent->signaled = true;
  // A host signal also replaces a failure left by earlier work, so later waits and queries report
  // success.
  hEvent->status = ZE_RESULT_SUCCESS;
  // Waiters on different events share this notification, so all are woken and each tests its own
  // event again.
  signal_changed().notify_all();
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventHostSynchronize(ze_event_handle_t hEvent, uint64_t timeout) {
  ZE_HOST_ENTRY("zeEventHostSynchronize");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // The lock below is taken only after the wait ends. A wait that does not succeed returns its own
  // result, and the event's status is not read.
  const ze_result_t waited = wait_signal(timeout, [&] { return hEvent->signaled; });
  if (waited != ZE_RESULT_SUCCESS) return waited;
  // An event signalled by failed work reports the failure to the host.
  std::lock_guard<std::mutex> guard(signal_lock());
  return hEvent->status;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventQueryStatus(ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeEventQueryStatus");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  // A failure is visible only once the event is signalled; until then the answer is not ready.
  return hEvent->signaled ? hEvent->status : ZE_RESULT_NOT_READY;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeEventHostReset(ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeEventHostReset");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  // Waits and queries leave the event signalled, so it must be reset before it can be waited for
  // afresh. No waiter is notified, since clearing the flag cannot end a wait.
  hEvent->signaled = false;
  hEvent->status = ZE_RESULT_SUCCESS;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
