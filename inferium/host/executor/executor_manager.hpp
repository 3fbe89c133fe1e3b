#pragma once
// Process-wide registry of executors: named single-worker executors, reuse of idle streams
// executors, runs on a temporary executor of one core type, and the task-library shutdown setting.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/host/executor/executor_config.hpp"
#include "inferium/host/executor/streams_executor.hpp"
#include "inferium/host/executor/task_executor.hpp"

namespace tbb::detail::d1 {
class task_scheduler_handle;
}

namespace inferium::host {

// Property under which the task library's worker threads are shut down when the manager ends.
inline constexpr char executor_manager_shutdown_key[] = "SHUTDOWN_TASK_POOLS";
static_assert(sizeof(executor_manager_shutdown_key) - 1 == 19);

class executor_manager {
 public:
  executor_manager();
  virtual ~executor_manager();
  executor_manager(const executor_manager&) = delete;
  executor_manager& operator=(const executor_manager&) = delete;

  // The single-worker executor of `id`, made on first request.
  virtual std::shared_ptr<task_executor> get_executor(const std::string& id);
  // Only the shutdown key is read; other keys are ignored.
  virtual void set_property(const core::property_map& properties);
  // The shutdown setting as a bool value; any other name is a general error.
  virtual core::any_value get_property(const std::string& name);
  // The first executor that only the manager holds and whose configuration has the same name,
  // streams, threads per stream and core type; otherwise a new one.
  virtual std::shared_ptr<streams_executor> get_idle_streams_executor(const executor_config& config);
  virtual std::size_t executors_count() const;
  virtual std::size_t streams_executors_count() const;
  // Drops the executors of `id` (all of them for an empty id); holders keep theirs.
  virtual void clear_executors(const std::string& id);
  // Runs the task on a temporary executor of one stream of one thread of that core type.
  virtual void run_on_core_type(std::int32_t core_type, task work);

  // The shutdown setting read and written by the property operations.
  void set_shutdown(bool shutdown);
  bool shutdown() const;

 private:
  struct streams_record {
    executor_config config;
    std::shared_ptr<streams_executor> executor;
  };
  std::unordered_map<std::string, std::shared_ptr<task_executor>> executors_;
  std::vector<streams_record> streams_executors_;
  mutable std::mutex streams_mutex_;
  mutable std::mutex executors_mutex_;
  bool shutdown_ = false;
  mutable std::mutex property_mutex_;
  bool created_ = false;
  std::shared_ptr<tbb::detail::d1::task_scheduler_handle> scheduler_handle_;
};

// The current manager; a new one when no one holds the previous one any more.
std::shared_ptr<executor_manager> executor_manager_instance();

}  // namespace inferium::host
