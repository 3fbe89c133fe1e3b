// Command queues and fences of the host runtime. Each asynchronous queue has one worker thread that
// runs the submitted command lists in submission order and then signals the submission's fence; a
// thread that waits for the fence of the next batch before the worker took it runs the batch
// itself. A synchronous queue has no worker: a submission runs on the thread that submits it.

#include "platform/level_zero/command_recording.hpp"
#include "platform/level_zero/runtime_state.hpp"

#include <system_error>

using namespace inferium::platform::ze_host;

namespace inferium::platform::ze_host {

ze_result_t run_commands(const std::vector<recorded_command>& commands, const std::function<bool()>& stop) {
  ze_result_t outcome = ZE_RESULT_SUCCESS;
  for (const auto& command : commands) {
    ze_result_t status = outcome;
    // After a failure the rest of the batch does not run, since it may use what the failed command
    // did not write; its events are still signalled, with the failure, so that nobody waits forever.
    if (status == ZE_RESULT_SUCCESS && !command.wait_events.empty()) {
      wait_signal(UINT64_MAX, [&] {
        if (stop()) return true;
        for (auto* event : command.wait_events) {
          if (!event->signaled) return false;
        }
        return true;
      });
      std::lock_guard<std::mutex> guard(signal_lock());
      if (stop()) return ZE_RESULT_NOT_READY;
      // Work that waits for failed work fails with it.
      for (auto* event : command.wait_events) {
        if (event->status != ZE_RESULT_SUCCESS) {
          status = event->status;
          break;
        }
      }
    }
    if (status == ZE_RESULT_SUCCESS && command.body) {
      status = command.body(command);
    }
    if (command.signal_event != nullptr) {
      std::lock_guard<std::mutex> guard(signal_lock());
      command.signal_event->status = status;
      command.signal_event->signaled = true;
      signal_changed().notify_all();
    }
    outcome = status;
  }
  return outcome;
}

}  // namespace inferium::platform::ze_host

namespace {

// The queue's last use of a batch's fence; frees a fence destroyed while the queue held it.
// Called under signal_lock().
void release_fence(ze_fence_handle_t fence) {
  if (fence == nullptr) return;
  --fence->in_flight;
  if (fence->destroyed && fence->in_flight == 0) delete fence;
}

// The events that a batch's commands wait for or signal stay alive while the queue holds the
// batch, even when the caller destroys them. Both called under signal_lock().
template <typename Each>
void for_each_batch_event(const queue_batch& batch, Each each) {
  for (const auto& command : batch.commands) {
    for (auto* event : command.wait_events) each(event);
    if (command.signal_event != nullptr) each(command.signal_event);
  }
}

void retain_events(const queue_batch& batch) {
  for_each_batch_event(batch, [](ze_event_handle_t event) { ++event->in_flight; });
}

void release_events(const queue_batch& batch) {
  for_each_batch_event(batch, [](ze_event_handle_t event) {
    --event->in_flight;
    if (event->destroyed && event->in_flight == 0) delete event;
  });
}

void release_batch(queue_batch& batch) {
  release_fence(batch.fence);
  release_events(batch);
}

// Runs a batch taken from the queue (running is set) and signals its fence.
void run_batch(ze_command_queue_handle_t queue, queue_batch& batch) {
  // `stopping` is read under the signal lock by the waits inside run_commands.
  ze_result_t status = run_commands(batch.commands, [&] { return queue->stopping; });
  // A batch cut short by the queue's destruction is not a failure of its work.
  if (status == ZE_RESULT_NOT_READY) status = ZE_RESULT_SUCCESS;
  std::lock_guard<std::mutex> guard(signal_lock());
  if (batch.fence != nullptr) {
    batch.fence->status = status;
    batch.fence->signaled = true;
  }
  release_batch(batch);
  if (status != ZE_RESULT_SUCCESS && queue->failure == ZE_RESULT_SUCCESS) queue->failure = status;
  --queue->unfinished;
  queue->finished = batch.ticket;
  queue->running = false;
  signal_changed().notify_all();
}

// Takes the queue's next pending batch for the calling thread to run (under signal_lock()).
queue_batch take_next_batch(ze_command_queue_handle_t queue) {
  queue_batch batch = std::move(queue->pending.front());
  queue->pending.pop_front();
  queue->running = true;
  return batch;
}

bool runs_model(const queue_batch& batch) {
  for (const recorded_command& command : batch.commands) {
    if (command.runs_model) return true;
  }
  return false;
}

void queue_worker(ze_command_queue_handle_t queue) {
  for (;;) {
    queue_batch batch;
    {
      std::unique_lock<std::mutex> guard(signal_lock());
      signal_changed().wait(guard,
                            [&] { return queue->stopping || (!queue->pending.empty() && !queue->running); });
      if (queue->stopping) return;
      batch = take_next_batch(queue);
    }
    run_batch(queue, batch);
  }
}

}  // namespace

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandQueueCreate(ze_context_handle_t hContext,
                                                         ze_device_handle_t hDevice,
                                                         const ze_command_queue_desc_t* desc,
                                                         ze_command_queue_handle_t* phCommandQueue) {
  ZE_HOST_ENTRY("zeCommandQueueCreate");
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->ordinal >= hDevice->queue_groups.size() ||
      desc->index >= hDevice->queue_groups[desc->ordinal].numQueues) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  if (desc->mode > ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS ||
      desc->priority > ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  auto* queue = new _ze_command_queue_handle_t;
  queue->context = hContext;
  queue->device = hDevice;
  queue->desc = *desc;
  queue->desc.pNext = nullptr;
  const auto* workload = static_cast<const ze_command_queue_workload_ext_desc_t*>(
      find_in_chain(desc->pNext, ZE_STRUCTURE_TYPE_COMMAND_QUEUE_WORKLOAD_EXT_DESC));
  queue->turbo = workload != nullptr && workload->turbo != 0;
  queue->synchronous = desc->mode == ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS;
  if (!queue->synchronous) {
    // A worker the system cannot start (no room for its stack under a cap on the address space)
    // is a queue that cannot be had for want of memory.
    try {
      queue->worker = std::thread(queue_worker, queue);
    } catch (const std::system_error&) {
      delete queue;
      return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    }
  }
  *phCommandQueue = queue;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandQueueDestroy(ze_command_queue_handle_t hCommandQueue) {
  ZE_HOST_ENTRY("zeCommandQueueDestroy");
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  {
    // Work already submitted finishes first, unless it waits for events that nobody signals.
    std::unique_lock<std::mutex> guard(signal_lock());
    signal_changed().wait_for(guard, std::chrono::seconds(5), [&] { return hCommandQueue->unfinished == 0; });
    hCommandQueue->stopping = true;
    signal_changed().notify_all();
  }
  if (hCommandQueue->worker.joinable()) hCommandQueue->worker.join();
  {
    // A batch that a waiting thread runs stops at its next wait; batches that never ran release
    // their fences here.
    std::unique_lock<std::mutex> guard(signal_lock());
    signal_changed().wait(guard, [&] { return !hCommandQueue->running; });
    for (auto& batch : hCommandQueue->pending) release_batch(batch);
  }
  delete hCommandQueue;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL
zeCommandQueueExecuteCommandLists(ze_command_queue_handle_t hCommandQueue, uint32_t numCommandLists,
                                  ze_command_list_handle_t* phCommandLists, ze_fence_handle_t hFence) {
  ZE_HOST_ENTRY("zeCommandQueueExecuteCommandLists");
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (phCommandLists == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (numCommandLists == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (hFence != nullptr && hFence->queue != hCommandQueue) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  queue_batch batch;
  batch.fence = hFence;
  for (uint32_t i = 0; i < numCommandLists; ++i) {
    auto* list = phCommandLists[i];
    if (list == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    // Only closed lists run on a queue; an immediate list has run its commands already.
    if (list->immediate || list->state != _ze_command_list_handle_t::list_state::closed) {
      return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    }
    if (list->ordinal != hCommandQueue->desc.ordinal) return ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE;
    batch.commands.insert(batch.commands.end(), list->commands.begin(), list->commands.end());
  }
  std::unique_lock<std::mutex> lock(signal_lock());
  if (hFence != nullptr) {
    hFence->signaled = false;
    hFence->status = ZE_RESULT_SUCCESS;
    ++hFence->in_flight;
  }
  retain_events(batch);
  ++hCommandQueue->unfinished;
  const uint64_t ticket = ++hCommandQueue->submitted;
  batch.ticket = ticket;
  hCommandQueue->pending.push_back(std::move(batch));
  signal_changed().notify_all();
  if (!hCommandQueue->synchronous) return ZE_RESULT_SUCCESS;
  // The batch and those before it run here, in order; one that another submitting thread runs
  // meanwhile is waited for. Its outcome reaches the caller through the fence, as on an
  // asynchronous queue.
  for (;;) {
    signal_changed().wait(lock, [&] { return !hCommandQueue->running || hCommandQueue->finished >= ticket; });
    if (hCommandQueue->finished >= ticket || hCommandQueue->stopping || hCommandQueue->pending.empty()) break;
    queue_batch next = take_next_batch(hCommandQueue);
    lock.unlock();
    run_batch(hCommandQueue, next);
    lock.lock();
  }
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandQueueSynchronize(ze_command_queue_handle_t hCommandQueue,
                                                              uint64_t timeout) {
  ZE_HOST_ENTRY("zeCommandQueueSynchronize");
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (timeout == UINT64_MAX) {
    // A wait without limit runs the batches that the worker has not taken yet on this thread, in
    // their order, sparing the hand-offs to the worker and back (as a fence wait does).
    for (;;) {
      queue_batch batch;
      {
        std::lock_guard<std::mutex> guard(signal_lock());
        if (hCommandQueue->running || hCommandQueue->stopping || hCommandQueue->pending.empty()) break;
        batch = take_next_batch(hCommandQueue);
      }
      run_batch(hCommandQueue, batch);
    }
  }
  const ze_result_t waited = wait_signal(timeout, [&] { return hCommandQueue->unfinished == 0; });
  if (waited != ZE_RESULT_SUCCESS) return waited;
  // A failure is reported once, by the synchronisation that follows it; the queue itself goes on
  // running later submissions.
  std::lock_guard<std::mutex> guard(signal_lock());
  const ze_result_t failure = hCommandQueue->failure;
  hCommandQueue->failure = ZE_RESULT_SUCCESS;
  return failure;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeFenceCreate(ze_command_queue_handle_t hCommandQueue,
                                                  const ze_fence_desc_t* desc, ze_fence_handle_t* phFence) {
  ZE_HOST_ENTRY("zeFenceCreate");
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  auto* fence = new _ze_fence_handle_t;
  fence->queue = hCommandQueue;
  fence->signaled = (desc->flags & ZE_FENCE_FLAG_SIGNALED) != 0;
  *phFence = fence;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeFenceDestroy(ze_fence_handle_t hFence) {
  ZE_HOST_ENTRY("zeFenceDestroy");
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // A caller whose wait failed may give the fence up while the queue still runs a batch that
  // signals it; the queue then frees it when it is done with it.
  std::lock_guard<std::mutex> guard(signal_lock());
  if (hFence->in_flight != 0) {
    hFence->destroyed = true;
    return ZE_RESULT_SUCCESS;
  }
  delete hFence;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeFenceHostSynchronize(ze_fence_handle_t hFence, uint64_t timeout) {
  ZE_HOST_ENTRY("zeFenceHostSynchronize");
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (timeout == UINT64_MAX) {
    // A wait without limit for the batch next in line, which the worker has not taken yet, runs
    // it on this thread; the queue's order holds, since nothing else runs meanwhile. A batch that
    // runs a model stays with the worker: models always run on its thread, whose OpenMP team is
    // then the only one, and teams of two threads would outnumber the processors and make the
    // runtime's idle threads sleep at once instead of spinning briefly between primitives.
    ze_command_queue_handle_t queue = hFence->queue;
    queue_batch batch;
    {
      std::lock_guard<std::mutex> guard(signal_lock());
      if (!hFence->signaled && !queue->running && !queue->stopping && !queue->pending.empty() &&
          queue->pending.front().fence == hFence && !runs_model(queue->pending.front())) {
        batch = take_next_batch(queue);
      }
    }
    if (batch.fence != nullptr) run_batch(queue, batch);
  }
  const ze_result_t waited = wait_signal(timeout, [&] { return hFence->signaled; });
  if (waited != ZE_RESULT_SUCCESS) return waited;
  // The fence keeps the outcome of its submission until it is reset or used again.
  std::lock_guard<std::mutex> guard(signal_lock());
  return hFence->status;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeFenceQueryStatus(ze_fence_handle_t hFence) {
  ZE_HOST_ENTRY("zeFenceQueryStatus");
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  return hFence->signaled ? hFence->status : ZE_RESULT_NOT_READY;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeFenceReset(ze_fence_handle_t hFence) {
  ZE_HOST_ENTRY("zeFenceReset");
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  std::lock_guard<std::mutex> guard(signal_lock());
  hFence->signaled = false;
  hFence->status = ZE_RESULT_SUCCESS;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
