// Shared machinery of the host runtime: call counters and faults, the driver configuration, the
// device clock, the signalling lock, and the test-only control entry points.

#include "platform/level_zero/runtime_state.hpp"

#include <cstring>

namespace inferium::platform::ze_host {

ze_result_t entry_point_counter::next_call() {
  const uint64_t call = calls_.fetch_add(1) + 1;
  uint64_t armed = fire_at_.load();
  if (armed != 0 && armed == call && fire_at_.compare_exchange_strong(armed, 0)) {
    return static_cast<ze_result_t>(result_.load());
  }
  return ZE_RESULT_SUCCESS;
}

void entry_point_counter::arm(uint32_t call, ze_result_t result) {
  result_.store(static_cast<int32_t>(result));
  fire_at_.store(call == 0 ? 0 : calls_.load() + call);
}

void entry_point_counter::disarm() { fire_at_.store(0); }

namespace {

std::mutex& counters_lock() {
  static std::mutex lock;
  return lock;
}

// Node-based, so references to counters stay valid while names are added. Never destroyed: the
// entry points keep references to their counters and may be called from a host program's statics
// at exit.
std::map<std::string, entry_point_counter, std::less<>>& counters() {
  static auto* table = new std::map<std::string, entry_point_counter, std::less<>>;
  return *table;
}

std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

ze_driver_extension_properties_t extension(const char* name, uint32_t version) {
  ze_driver_extension_properties_t record{};
  std::strncpy(record.name, name, ZE_MAX_EXTENSION_NAME - 1);
  record.version = version;
  return record;
}

driver_config make_default_config() {
  return driver_config{static_cast<ze_api_version_t>(ZE_MAKE_VERSION(1, 11)), ZE_HOST_DRIVER_VERSION, 0,
                       default_extensions()};
}

driver_config& config() {
  static auto* value = new driver_config(make_default_config());
  return *value;
}

}  // namespace

entry_point_counter& entry_point_named(const char* name) {
  std::lock_guard<std::mutex> guard(counters_lock());
  auto& table = counters();
  auto found = table.find(name);
  if (found == table.end()) {
    found = table.try_emplace(name).first;
  }
  return found->second;
}

void disarm_all_entry_points() {
  std::lock_guard<std::mutex> guard(counters_lock());
  for (auto& [name, counter] : counters()) {
    counter.disarm();
  }
}

const void* find_in_chain(const void* next, ze_structure_type_t type) {
  struct chain_head {
    ze_structure_type_t stype;
    const void* pNext;
  };
  for (int depth = 0; next != nullptr && depth < 64; ++depth) {
    const auto* head = static_cast<const chain_head*>(next);
    if (head->stype == type) {
      return next;
    }
    next = head->pNext;
  }
  return nullptr;
}

std::vector<ze_driver_extension_properties_t> default_extensions() {
  return {extension(ZE_GRAPH_EXT_NAME, ZE_MAKE_VERSION(1, 9)),
          extension(ZE_COMMAND_QUEUE_EXT_NAME, ZE_MAKE_VERSION(1, 0)),
          extension(ZE_MUTABLE_COMMAND_LIST_EXP_NAME, ZE_MAKE_VERSION(1, 1)),
          extension(ZE_PROFILING_DATA_EXT_NAME, ZE_MAKE_VERSION(1, 0)),
          extension(ZE_DEVICE_LUID_EXT_NAME, ZE_MAKE_VERSION(1, 0)),
          extension(ZE_PCI_PROPERTIES_EXT_NAME, ZE_MAKE_VERSION(1, 0))};
}

driver_config current_driver_config() {
  std::lock_guard<std::mutex> guard(config_lock());
  return config();
}

uint64_t device_timestamp() {
  static std::atomic<uint64_t> last{0};
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
  uint64_t previous = last.load();
  uint64_t value = 0;
  do {
    value = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, value));
  return value;
}

// Queue workers of queues that were never destroyed may still wait at process exit, so the lock
// and the condition variable they wait on live until the process ends and are never destroyed.
std::mutex& signal_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

signal_board& signal_changed() {
  static auto* changed = new signal_board;
  return *changed;
}

bool signal_board::wait_until(std::unique_lock<std::mutex>& lock,
                              const std::chrono::steady_clock::time_point* deadline,
                              const std::function<bool()>& ready) {
  if (ready()) return true;
  waiter self;
  self.ready = &ready;
  self.next = first_;
  if (first_ != nullptr) first_->previous = &self;
  first_ = &self;
  bool held = false;
  for (;;) {
    if (deadline == nullptr) {
      self.woken.wait(lock);
    } else if (self.woken.wait_until(lock, *deadline) == std::cv_status::timeout) {
      held = ready();
      break;
    }
    if (ready()) {
      held = true;
      break;
    }
  }
  if (self.previous != nullptr) self.previous->next = self.next;
  if (self.next != nullptr) self.next->previous = self.previous;
  if (first_ == &self) first_ = self.next;
  return held;
}

void signal_board::notify_all() {
  for (waiter* w = first_; w != nullptr; w = w->next) {
    if ((*w->ready)()) w->woken.notify_one();
  }
}

ze_result_t wait_signal(uint64_t timeout_ns, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> guard(signal_lock());
  if (timeout_ns == UINT64_MAX) {
    signal_changed().wait(guard, ready);
    return ZE_RESULT_SUCCESS;
  }
  // Time-outs beyond a day are waits without limit in practice; capping keeps the clock arithmetic safe.
  const uint64_t capped = timeout_ns < 86'400'000'000'000ull ? timeout_ns : 86'400'000'000'000ull;
  const bool done = signal_changed().wait_for(guard, std::chrono::nanoseconds(capped), ready);
  return done ? ZE_RESULT_SUCCESS : ZE_RESULT_NOT_READY;
}

}  // namespace inferium::platform::ze_host

using namespace inferium::platform::ze_host;

extern "C" {

ZE_APIEXPORT void zeHostInjectFault(const char* entry_point, uint32_t call, ze_result_t result) {
  if (entry_point != nullptr) {
    entry_point_named(entry_point).arm(call, result);
  }
}

ZE_APIEXPORT void zeHostClearFaults(void) { disarm_all_entry_points(); }

ZE_APIEXPORT uint64_t zeHostCallCount(const char* entry_point) {
  return entry_point == nullptr ? 0 : entry_point_named(entry_point).calls();
}

ZE_APIEXPORT void zeHostConfigureDriver(const ze_host_driver_config_t* settings) {
  std::lock_guard<std::mutex> guard(config_lock());
  if (settings == nullptr) {
    config() = make_default_config();
    return;
  }
  config().api_version = settings->api_version;
  config().driver_version = settings->driver_version;
  // At most a few foreign drivers exist; the host keeps a fixed set of them.
  config().foreign_drivers_before =
      settings->foreign_drivers_before < 4 ? settings->foreign_drivers_before : 4;
  if (settings->extensions != nullptr) {
    config().extensions.assign(settings->extensions, settings->extensions + settings->extension_count);
  } else {
    config().extensions = default_extensions();
  }
}

}  // extern "C"
