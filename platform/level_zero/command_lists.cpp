// Command lists of the host runtime: they record commands (barriers, event signals, resets and
// waits, global timestamps, memory copies and fills) that a command queue runs later, in order.
// Lists created with the mutable descriptor hand out command ids and accept argument updates.

#include <atomic>
#include <cstring>

#include "platform/level_zero/command_recording.hpp"
#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;
using list_state = _ze_command_list_handle_t::list_state;

namespace inferium::platform::ze_host {

ze_result_t append_command(ze_command_list_handle_t list, recorded_command command,
                           ze_event_handle_t signal_event, uint32_t wait_count,
                           ze_event_handle_t* wait_events) {
  if (list == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (wait_count > 0 && wait_events == nullptr) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (list->state != list_state::open) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < wait_count; ++i) {
    if (wait_events[i] == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  }
  command.signal_event = signal_event;
  command.wait_events.assign(wait_events, wait_events + wait_count);
  command.id = ++list->last_id;
  if (list->immediate) {
    std::vector<recorded_command> now;
    now.push_back(std::move(command));
    return run_commands(now, [] { return false; });
  }
  if (list->next_id_taken) {
    command.mutable_flags = list->next_mutable_flags;
    list->next_id_taken = false;
    list->next_mutable_flags = 0;
  }
  list->commands.push_back(std::move(command));
  return ZE_RESULT_SUCCESS;
}

}  // namespace inferium::platform::ze_host

namespace {

ze_command_list_handle_t new_command_list(ze_context_handle_t context, ze_device_handle_t device,
                                          uint32_t ordinal, bool immediate) {
  auto* list = new _ze_command_list_handle_t;
  list->context = context;
  list->device = device;
  list->ordinal = ordinal;
  list->mutable_list = false;
  list->immediate = immediate;
  return list;
}

}  // namespace

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListCreate(ze_context_handle_t hContext,
                                                        ze_device_handle_t hDevice,
                                                        const ze_command_list_desc_t* desc,
                                                        ze_command_list_handle_t* phCommandList) {
  ZE_HOST_ENTRY("zeCommandListCreate");
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->commandQueueGroupOrdinal >= hDevice->queue_groups.size()) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  *phCommandList = new_command_list(hContext, hDevice, desc->commandQueueGroupOrdinal, false);
  (*phCommandList)->mutable_list =
      find_in_chain(desc->pNext, ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_LIST_EXP_DESC) != nullptr;
  return ZE_RESULT_SUCCESS;
}

// Immediate lists run every command while it is appended; the host runs them on the calling
// thread whatever the descriptor's mode, so asynchronous lists complete as synchronous ones do.
ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListCreateImmediate(ze_context_handle_t hContext,
                                                                 ze_device_handle_t hDevice,
                                                                 const ze_command_queue_desc_t* altdesc,
                                                                 ze_command_list_handle_t* phCommandList) {
  ZE_HOST_ENTRY("zeCommandListCreateImmediate");
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (altdesc == nullptr || phCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (altdesc->flags > 0x3 || altdesc->mode > ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS ||
      altdesc->priority > ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  if (altdesc->ordinal >= hDevice->queue_groups.size() ||
      altdesc->index >= hDevice->queue_groups[altdesc->ordinal].numQueues) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  *phCommandList = new_command_list(hContext, hDevice, altdesc->ordinal, true);
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListDestroy(ze_command_list_handle_t hCommandList) {
  ZE_HOST_ENTRY("zeCommandListDestroy");
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete hCommandList;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListClose(ze_command_list_handle_t hCommandList) {
  ZE_HOST_ENTRY("zeCommandListClose");
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  hCommandList->state = list_state::closed;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListReset(ze_command_list_handle_t hCommandList) {
  ZE_HOST_ENTRY("zeCommandListReset");
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  hCommandList->commands.clear();
  hCommandList->state = list_state::open;
  hCommandList->next_id_taken = false;
  hCommandList->next_mutable_flags = 0;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendBarrier(ze_command_list_handle_t hCommandList,
                                                               ze_event_handle_t hSignalEvent,
                                                               uint32_t numWaitEvents,
                                                               ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendBarrier");
  // Commands run one after another, so a barrier only waits for its events and signals its own.
  return append_command(hCommandList, recorded_command{}, hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendSignalEvent(ze_command_list_handle_t hCommandList,
                                                                   ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeCommandListAppendSignalEvent");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return append_command(hCommandList, recorded_command{}, hEvent, 0, nullptr);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendWaitOnEvents(ze_command_list_handle_t hCommandList,
                                                                    uint32_t numEvents,
                                                                    ze_event_handle_t* phEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendWaitOnEvents");
  if (phEvents == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return append_command(hCommandList, recorded_command{}, nullptr, numEvents, phEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendEventReset(ze_command_list_handle_t hCommandList,
                                                                  ze_event_handle_t hEvent) {
  ZE_HOST_ENTRY("zeCommandListAppendEventReset");
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  recorded_command command;
  command.body = [hEvent](const recorded_command&) {
    std::lock_guard<std::mutex> guard(signal_lock());
    hEvent->signaled = false;
    hEvent->status = ZE_RESULT_SUCCESS;
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), nullptr, 0, nullptr);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendWriteGlobalTimestamp(
    ze_command_list_handle_t hCommandList, uint64_t* dstptr, ze_event_handle_t hSignalEvent,
    uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendWriteGlobalTimestamp");
  if (dstptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  recorded_command command;
  command.arguments = {dstptr};
  command.body = [](const recorded_command& self) {
    auto* destination = static_cast<uint64_t*>(const_cast<void*>(self.arguments[0]));
    const uint64_t now = device_timestamp();
    // The host may read the timestamp while later commands write the same place again (lists
    // that share one timestamp buffer), so an aligned destination is written atomically, with
    // release order towards the host's acquiring read.
    if (reinterpret_cast<uintptr_t>(destination) % std::atomic_ref<uint64_t>::required_alignment == 0) {
      std::atomic_ref<uint64_t>(*destination).store(now, std::memory_order_release);
    } else {
      std::memcpy(destination, &now, sizeof now);
    }
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendMemoryCopy(ze_command_list_handle_t hCommandList,
                                                                  void* dstptr, const void* srcptr,
                                                                  size_t size, ze_event_handle_t hSignalEvent,
                                                                  uint32_t numWaitEvents,
                                                                  ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendMemoryCopy");
  if (dstptr == nullptr || srcptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto dst = reinterpret_cast<uintptr_t>(dstptr);
  const auto src = reinterpret_cast<uintptr_t>(srcptr);
  if (size > UINTPTR_MAX - (dst > src ? dst : src)) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (dst < src + size && src < dst + size) return ZE_RESULT_ERROR_OVERLAPPING_REGIONS;
  recorded_command command;
  command.arguments = {dstptr, srcptr};
  command.body = [size](const recorded_command& self) {
    // Updated addresses are not checked for overlap again, so the copy tolerates it.
    std::memmove(const_cast<void*>(self.arguments[0]), self.arguments[1], size);
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendMemoryFill(
    ze_command_list_handle_t hCommandList, void* ptr, const void* pattern, size_t pattern_size, size_t size,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendMemoryFill");
  if (ptr == nullptr || pattern == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (pattern_size == 0 || (pattern_size & (pattern_size - 1)) != 0 || pattern_size > 256 ||
      size % pattern_size != 0) {
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  const auto* bytes = static_cast<const uint8_t*>(pattern);
  std::vector<uint8_t> copy(bytes, bytes + pattern_size);
  recorded_command command;
  command.arguments = {ptr};
  command.body = [copy = std::move(copy), size](const recorded_command& self) {
    auto* out = static_cast<uint8_t*>(const_cast<void*>(self.arguments[0]));
    for (size_t at = 0; at < size; at += copy.size()) {
      std::memcpy(out + at, copy.data(), copy.size());
    }
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t ZE_APICALL
zeCommandListGetNextCommandIdExp(ze_command_list_handle_t hCommandList,
                                 const ze_mutable_command_id_exp_desc_t* desc, uint64_t* pCommandId) {
  ZE_HOST_ENTRY("zeCommandListGetNextCommandIdExp");
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || pCommandId == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!hCommandList->mutable_list) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  if (desc->stype != ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_ID_EXP_DESC) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  hCommandList->next_id_taken = true;
  hCommandList->next_mutable_flags = desc->flags;
  *pCommandId = hCommandList->last_id + 1;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListUpdateMutableCommandsExp(
    ze_command_list_handle_t hCommandList, const ze_mutable_commands_exp_desc_t* desc) {
  ZE_HOST_ENTRY("zeCommandListUpdateMutableCommandsExp");
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!hCommandList->mutable_list) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  if (desc->stype != ZE_STRUCTURE_TYPE_MUTABLE_COMMANDS_EXP_DESC) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (hCommandList->state == list_state::open) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  // Check the whole chain before changing anything, so that a refused update changes nothing.
  struct change {
    recorded_command* command;
    uint32_t index;
    const void* value;
  };
  std::vector<change> changes;
  const ze_structure_type_t argument_type = current_driver_config().api_version > ZE_MAKE_VERSION(1, 10)
                                                ? ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC
                                                : ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC_LEGACY;
  const void* next = desc->pNext;
  for (int depth = 0; next != nullptr; ++depth) {
    if (depth >= 1024) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    const auto* record = static_cast<const ze_mutable_graph_argument_exp_desc_t*>(next);
    // Drivers of API 1.11 and later know the graph-argument record under its newer structure type.
    if (record->stype != argument_type) {
      return ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION;
    }
    recorded_command* target = nullptr;
    for (auto& command : hCommandList->commands) {
      if (command.id == record->commandId) target = &command;
    }
    if (target == nullptr || (target->mutable_flags & ZE_MUTABLE_COMMAND_EXP_FLAG_GRAPH_ARGUMENT) == 0 ||
        record->argIndex >= target->arguments.size() || record->pArgValue == nullptr) {
      return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    }
    changes.push_back({target, record->argIndex, record->pArgValue});
    next = record->pNext;
  }
  for (const auto& c : changes) {
    c.command->arguments[c.index] = c.value;
  }
  // An updated list runs only after it has been closed again.
  hCommandList->state = list_state::updated;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
