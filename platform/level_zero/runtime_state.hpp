#pragma once
// Objects behind the Level Zero handles of the host runtime, and the shared machinery of its
// entry points: per-entry call counters with injectable faults, the driver configuration and the
// one lock and condition variable through which fences and events are signalled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/level_zero/level_zero_extensions.h"

namespace inferium::platform::ze_host {

// Call counter and armed fault of one entry point.
class entry_point_counter {
 public:
  // Counts the call; returns the injected result when this call is the armed one, else success.
  ze_result_t next_call();
  void arm(uint32_t call, ze_result_t result);
  void disarm();
  uint64_t calls() const { return calls_.load(); }

 private:
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> fire_at_{0};  // call number that fails; 0 when nothing is armed
  std::atomic<int32_t> result_{0};
};

entry_point_counter& entry_point_named(const char* name);
void disarm_all_entry_points();

// Every exported entry point starts with this: it counts the call and returns an injected fault.
#define ZE_HOST_ENTRY(name)                                                                   \
  static ::inferium::platform::ze_host::entry_point_counter& entry_counter_ =                 \
      ::inferium::platform::ze_host::entry_point_named(name);                                 \
  if (const ze_result_t forced_ = entry_counter_.next_call(); forced_ != ZE_RESULT_SUCCESS) { \
    return forced_;                                                                           \
  }

// Walks a pNext chain and returns the first record of the given structure type, or null.
const void* find_in_chain(const void* next, ze_structure_type_t type);

// ---------------------------------------------------------------------------------------------
// Driver configuration (what zeHostConfigureDriver sets).

struct driver_config {
  ze_api_version_t api_version;
  uint32_t driver_version;
  uint32_t foreign_drivers_before;
  std::vector<ze_driver_extension_properties_t> extensions;
};

driver_config current_driver_config();
std::vector<ze_driver_extension_properties_t> default_extensions();

// Device clock in nanoseconds, strictly increasing between reads.
uint64_t device_timestamp();

// ---------------------------------------------------------------------------------------------
// Synchronisation: fences and events are signalled under one lock, and every wait names the
// condition it waits for. A change wakes only the waiters whose condition it made true: with many
// requests in flight, each with a queue worker and a thread waiting for its fence, waking every
// waiter at every signal would put a dozen threads on processors that runs keep busy, for each
// batch that starts or ends.

class signal_board {
 public:
  // Waits under `lock` (on signal_lock) until `ready()` holds.
  template <typename Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    const std::function<bool()> condition(std::move(ready));
    wait_until(lock, nullptr, condition);
  }
  // The same, for at most `limit`; whether `ready()` holds at the end.
  template <typename Rep, typename Period, typename Ready>
  bool wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& limit,
                Ready ready) {
    const std::function<bool()> condition(std::move(ready));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return wait_until(lock, &deadline, condition);
  }
  // Called under signal_lock after a change: wakes the waiters whose condition now holds.
  void notify_all();

 private:
  struct waiter {
    std::condition_variable woken;
    const std::function<bool()>* ready = nullptr;
    waiter* next = nullptr;
    waiter* previous = nullptr;
  };
  bool wait_until(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline,
                  const std::function<bool()>& ready);
  waiter* first_ = nullptr;  // under signal_lock
};

std::mutex& signal_lock();
signal_board& signal_changed();
// Waits until `ready()` holds (under signal_lock) or the time-out in nanoseconds has passed.
// UINT64_MAX waits without limit; 0 only tests. Returns success or ZE_RESULT_NOT_READY.
ze_result_t wait_signal(uint64_t timeout_ns, const std::function<bool()>& ready);

// The memory every host device reports: the size of its one memory, which the graph extension's
// memory query reports as the total too.
inline constexpr uint64_t device_memory_total = 8ull << 30;

// Handle checks and cross-object services of the entry points.
bool device_is_valid(ze_device_handle_t device);
// Whether the graph handle names a graph that was made and not destroyed.
bool graph_handle_is_live(ze_graph_handle_t graph);
// Bytes of the live allocations made in the context.
uint64_t context_allocated_bytes(ze_context_handle_t context);
bool context_is_live(ze_context_handle_t context);
// Frees what a context still holds when it is destroyed.
void release_context_allocations(ze_context_handle_t context);
// Dispatch table of a driver extension by its name, or null.
void* extension_table(const char* name);
// Fills the graph extension's table with the host driver's graph entries.
void fill_graph_entries(ze_graph_dditable_ext_t& table);

}  // namespace inferium::platform::ze_host

// ---------------------------------------------------------------------------------------------
// Objects behind the handles (global namespace: they complete the published handle types).

struct _ze_device_handle_t {
  ze_driver_handle_t driver;
  ze_device_properties_t properties;
  std::vector<ze_command_queue_group_properties_t> queue_groups;
  ze_pci_ext_properties_t pci;
  ze_device_luid_ext_t luid;
  uint32_t node_mask;
};

struct _ze_driver_handle_t {
  uint8_t uuid[ZE_MAX_DRIVER_UUID_SIZE];
  bool host;  // the host driver; the others are foreign drivers that only carry another identity
  std::vector<ze_device_handle_t> devices;
};

struct _ze_context_handle_t {
  ze_driver_handle_t driver;
};

struct _ze_event_pool_handle_t {
  ze_context_handle_t context;
  uint32_t count;
  ze_event_pool_flags_t flags;
  std::vector<bool> used;
};

struct _ze_event_handle_t {
  ze_event_pool_handle_t pool;
  uint32_t index;
  bool signaled = false;  // guarded by signal_lock()
  // How the work that signalled the event ended; a host wait on the event returns it. Guarded by
  // signal_lock().
  ze_result_t status = ZE_RESULT_SUCCESS;
  // Guarded by signal_lock(): how many commands of submitted batches that have not finished refer
  // to the event, and whether it was destroyed meanwhile (the queue frees it after the last).
  uint32_t in_flight = 0;
  bool destroyed = false;
};

// One recorded command: the addresses an update may change, the events it waits for and signals,
// and its body, which reads the addresses when the command runs and returns how the work ended.
struct recorded_command {
  uint64_t id = 0;
  ze_mutable_command_exp_flags_t mutable_flags = 0;
  std::vector<const void*> arguments;
  ze_event_handle_t signal_event = nullptr;
  std::vector<ze_event_handle_t> wait_events;
  std::function<ze_result_t(const recorded_command&)> body;
  // A graph execution: it runs a model on the OpenMP team of the thread that runs it.
  bool runs_model = false;
};

struct _ze_command_list_handle_t {
  enum class list_state { open, closed, updated };
  ze_context_handle_t context;
  ze_device_handle_t device;
  uint32_t ordinal;
  bool mutable_list;
  // An immediate list runs each command as it is appended, on the appending thread, and keeps
  // nothing.
  bool immediate = false;
  list_state state = list_state::open;
  uint64_t last_id = 0;
  ze_mutable_command_exp_flags_t next_mutable_flags = 0;
  bool next_id_taken = false;
  std::vector<recorded_command> commands;
};

struct _ze_fence_handle_t {
  ze_command_queue_handle_t queue;
  // Guarded by signal_lock(): whether the last submission finished and how it ended, how many
  // submissions that signal the fence the queue still holds, and whether the fence was destroyed
  // while it held some (the queue then frees it after the last of them).
  bool signaled = false;
  ze_result_t status = ZE_RESULT_SUCCESS;
  uint32_t in_flight = 0;
  bool destroyed = false;
};

// Commands of one submission, copied at submission, and the fence it signals.
struct queue_batch {
  std::vector<recorded_command> commands;
  ze_fence_handle_t fence = nullptr;
  // The batch's place in its queue's submission order, from 1.
  uint64_t ticket = 0;
};

struct _ze_command_queue_handle_t {
  ze_context_handle_t context;
  ze_device_handle_t device;
  ze_command_queue_desc_t desc;
  bool turbo = false;
  std::atomic<int32_t> workload_type{ZE_WORKLOAD_TYPE_DEFAULT};
  // Guarded by signal_lock(): pending batches, the count of unfinished ones, the stop request,
  // and the first failure of a batch since the last synchronisation of the queue.
  std::deque<queue_batch> pending;
  uint64_t unfinished = 0;
  ze_result_t failure = ZE_RESULT_SUCCESS;
  bool stopping = false;
  // A batch is running, on the worker or on a thread that waits for its fence (which runs the next
  // batch itself when the worker has not taken it yet, sparing two thread hand-offs).
  bool running = false;
  // A synchronous queue has no worker: each submission runs on the submitting thread before the
  // submission returns (earlier batches first, in order).
  bool synchronous = false;
  // The tickets given to the last submitted batch and to the last one that has run.
  uint64_t submitted = 0;
  uint64_t finished = 0;
  std::thread worker;
};
