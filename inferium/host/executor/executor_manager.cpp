/*
 * Hands out shared executors and keeps a reference to each, so that later requests can reuse them.
 * Named executors sit in a map and streams executors in a list searched by configuration, each
 * collection behind its own mutex. The shutdown setting and the task library's scheduler handle
 * are kept apart under a third mutex, and the destructor acts on them. The manager itself is
 * shared through a weak reference, so it lives only as long as its users hold it.
 */
#include "inferium/host/executor/executor_manager.hpp"

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <new>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/cpu_streams_executor.hpp"

namespace inferium::host {
namespace {

constexpr char unknown_property_text_a[] = "The executor manager has no property '";
constexpr char unknown_property_text_b[] = "'; it answers only its shutdown setting";

}  // namespace

executor_manager::executor_manager() = default;

executor_manager::~executor_manager() {
  std::lock_guard<std::mutex> lock(property_mutex_);
  if (shutdown_) {
    // Finalizing needs a live handle and is skipped if this manager never made an executor for its
    // collections. The nothrow form reports failure by its result, which is dropped, so nothing
    // escapes the destructor.
    if (scheduler_handle_ && created_ && static_cast<bool>(*scheduler_handle_)) {
      (void)oneapi::tbb::finalize(*scheduler_handle_, std::nothrow);
    }
    created_ = false;
    scheduler_handle_.reset();
    shutdown_ = false;
  }
}

std::shared_ptr<task_executor> executor_manager::get_executor(const std::string& id) {
  // Held through construction as well, so two threads asking for the same new id get one executor.
  std::lock_guard<std::mutex> lock(executors_mutex_);
  auto it = executors_.find(id);
  if (it != executors_.end()) return it->second;
  // Zero threads per stream makes the configuration return early with an empty stream table, so no
  // processors are pinned.
  auto executor =
      std::make_shared<cpu_streams_executor>(executor_config(id, 1, 0, core_type_any, false, false));
  created_ = true;
  executors_.emplace(id, executor);
  return executor;
}

std::shared_ptr<streams_executor> executor_manager::get_idle_streams_executor(const executor_config& config) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  for (const streams_record& record : streams_executors_) {
    const executor_config& c = record.config;
    // A count of 1 means that only this record holds the executor. References are copied out of
    // the records under the mutex, so no other caller can claim it in between. Pinning,
    // reservation, tags and the stream table play no part in the match.
    if (record.executor.use_count() == 1 && c.name == config.name && c.streams == config.streams &&
        c.threads_per_stream == config.threads_per_stream &&
        c.preferred_core_type == config.preferred_core_type) {
      return record.executor;
    }
  }
  auto executor = std::make_shared<cpu_streams_executor>(config);
  created_ = true;
  streams_executors_.push_back({config, executor});
  return executor;
}

std::size_t executor_manager::executors_count() const {
  std::lock_guard<std::mutex> lock(executors_mutex_);
  return executors_.size();
}

std::size_t executor_manager::streams_executors_count() const {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  return streams_executors_.size();
}

void executor_manager::clear_executors(const std::string& id) {
  // Executors are released after both locks are let go: an executor whose last reference goes
  // joins its workers and drops its manager reference.
  std::vector<std::shared_ptr<void>> released;
  {
    // Both mutexes are needed at once here, streams first; code that ever takes both must keep
    // this order.
    std::lock_guard<std::mutex> streams_lock(streams_mutex_);
    std::lock_guard<std::mutex> executors_lock(executors_mutex_);
    if (id.empty()) {
      for (auto& entry : executors_) released.push_back(std::move(entry.second));
      for (auto& record : streams_executors_) released.push_back(std::move(record.executor));
      executors_.clear();
      streams_executors_.clear();
    } else {
      auto it = executors_.find(id);
      if (it != executors_.end()) {
        released.push_back(std::move(it->second));
        executors_.erase(it);
      }
      // Partitioning keeps the dropped records intact behind keep_end, so their executors can
      // still be moved out; names a, b, a with id a become b, a, a. The stable form preserves the
      // order that the first-match search depends on.
      auto keep_end = std::stable_partition(streams_executors_.begin(), streams_executors_.end(),
                                            [&id](const streams_record& r) { return r.config.name != id; });
      for (auto r = keep_end; r != streams_executors_.end(); ++r) released.push_back(std::move(r->executor));
      streams_executors_.erase(keep_end, streams_executors_.end());
    }
  }
}

void executor_manager::run_on_core_type(std::int32_t core_type, task work) {
  executor_config config(streams_keep_processors_marker, 1, 1, core_type, false, false);
  if (config.stream_info.empty()) {
    // Without a processor-type table there is no core type to prefer: the work still runs, here.
    work();
    return;
  }
  // Lives for this call only. If the machine lacks the wanted core type, the configuration has
  // already fallen back to any type.
  cpu_streams_executor executor(config);
  executor.run_and_wait({std::move(work)});
}

void executor_manager::set_shutdown(bool shutdown) {
  std::lock_guard<std::mutex> lock(property_mutex_);
  shutdown_ = shutdown;
  if (!shutdown_) {
    scheduler_handle_.reset();
  } else if (!scheduler_handle_) {
    scheduler_handle_ = std::make_shared<oneapi::tbb::task_scheduler_handle>(oneapi::tbb::attach{});
  }
}

void executor_manager::set_property(const core::property_map& properties) {
  auto it = properties.find(executor_manager_shutdown_key);
  if (it == properties.end()) return;
  set_shutdown(core::any_as_bool(it->second));
}

core::any_value executor_manager::get_property(const std::string& name) {
  // shutdown() locks property_mutex_ itself, and that mutex is not recursive, so it must not be
  // held here.
  if (name == executor_manager_shutdown_key) return core::make_any_value(shutdown());
  INFERIUM_THROW(unknown_property_text_a, name, unknown_property_text_b);
}

bool executor_manager::shutdown() const {
  std::lock_guard<std::mutex> lock(property_mutex_);
  return shutdown_;
}

std::shared_ptr<executor_manager> executor_manager_instance() {
  static std::mutex mutex;
  // Being weak, this does not keep the manager alive. Once the last holder lets go, the next call
  // makes a manager with no executors and the shutdown setting off.
  static std::weak_ptr<executor_manager> current;
  // Without this lock two callers could both find no manager and each create one.
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<executor_manager> manager = current.lock();
  if (!manager) {
    manager = std::make_shared<executor_manager>();
    current = manager;
  }
  return manager;
}

}  // namespace inferium::host
