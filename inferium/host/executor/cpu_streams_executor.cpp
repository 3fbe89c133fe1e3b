#include "inferium/host/executor/cpu_streams_executor.hpp"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/executor_manager.hpp"
#include "inferium/host/executor/executor_stream.hpp"

namespace inferium::host {
namespace {

// One caller thread's claim on a stream of one executor. The thread keeps one tracker per executor
// in its thread-local map, the executor a second one sharing the use count: a count of 1 in the
// executor's map means the thread has ended.
struct stream_thread_tracker {
  stream_thread_tracker(std::thread::id id, std::shared_ptr<std::atomic<int>> count)
      : thread_id(id), use_count(std::move(count)) {}
  ~stream_thread_tracker() { use_count->fetch_sub(1); }
  stream_thread_tracker(const stream_thread_tracker&) = delete;
  stream_thread_tracker& operator=(const stream_thread_tracker&) = delete;

  std::thread::id thread_id;
  std::shared_ptr<std::atomic<int>> use_count;
};

using tracker_ref = std::shared_ptr<stream_thread_tracker>;

constexpr char tracker_fetch_message[] = "a stream tracker is shared by one caller thread only";

tracker_ref stream_thread_tracker_fetch(const tracker_ref& tracker) {
  int expected = 1;
  INFERIUM_CHECK(tracker->use_count->compare_exchange_strong(expected, 2), tracker_fetch_message);
  // The count is already raised; the new tracker takes its share.
  return std::make_shared<stream_thread_tracker>(tracker->thread_id, tracker->use_count);
}

// Per caller thread: the trackers of every executor it used, keyed by the executor's storage.
thread_local std::map<const void*, tracker_ref> thread_trackers;

// Set when a worker thread destroyed its own executor, so that its loop leaves without touching it.
thread_local bool worker_executor_destroyed = false;

void run_dropping_failures(executor_stream* stream, const task& work) {
  // A task run through `run` alone has no channel back; its failure must not end the process.
  try {
    if (stream) {
      stream->execute(work);
    } else {
      work();
    }
  } catch (...) {
  }
}

}  // namespace

std::size_t stream_numa_index(std::int32_t stream_id, std::int32_t streams, std::size_t node_count) {
  if (node_count == 0) return 0;
  if (streams != 0) {
    const std::uint32_t s = static_cast<std::uint32_t>(streams);
    const std::uint32_t per_node =
        (s + static_cast<std::uint32_t>(node_count) - 1) / static_cast<std::uint32_t>(node_count);
    return static_cast<std::size_t>((stream_id % streams) / static_cast<std::int64_t>(per_node));
  }
  return static_cast<std::size_t>(stream_id) % node_count;
}

const std::vector<std::int32_t>& stream_registry::used_numa_nodes() {
  std::call_once(numa_once_, [this] {
    std::vector<std::int32_t> nodes = available_numa_nodes();
    const std::int32_t streams = config.streams;
    if (streams != 0) {
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(std::max(streams, 0)), nodes.size());
      nodes.resize(n);
    }
    numa_nodes_ = std::move(nodes);
  });
  return numa_nodes_;
}

executor_stream::executor_stream(std::shared_ptr<stream_registry> owner) : registry(std::move(owner)) {
  {
    std::lock_guard<std::mutex> lock(registry->id_mutex);
    if (!registry->free_ids.empty()) {
      stream_id = registry->free_ids.front();
      registry->free_ids.pop_front();
    } else {
      stream_id = registry->next_stream_id++;
    }
  }
  const executor_config& config = registry->config;
  const std::vector<std::int32_t>& nodes = registry->used_numa_nodes();
  numa_node = nodes.at(stream_numa_index(stream_id, config.streams, nodes.size()));
  if (registry->topology->has_processor_table() && !config.stream_info.empty()) executor_stream_setup(*this);
}

executor_stream::~executor_stream() {
  {
    std::lock_guard<std::mutex> lock(registry->id_mutex);
    registry->free_ids.push_back(stream_id);
  }
  if (registry->config.name.find(streams_keep_processors_marker) == std::string::npos) {
    registry->topology->set_owner(processors, processor_free);
  }
  observer.reset();
  processors.clear();
  if (arena && arena->is_active()) arena->terminate();
  arena.reset();
}

void executor_stream::execute(const task& work) {
  if (arena) {
    if (!arena->is_active()) arena->initialize();
    arena->execute([&work] { work(); });
  } else {
    work();
  }
}

struct cpu_streams_executor::impl {
  // The per-thread storage allocates through the standard allocator, so that its memory is
  // never handed on inside the task library's own pools.
  using storage_type =
      oneapi::tbb::enumerable_thread_specific<std::shared_ptr<executor_stream>,
                                              std::allocator<std::shared_ptr<executor_stream>>>;

  impl(const executor_config& config, cpu_topology& topology)
      : registry(std::make_shared<stream_registry>()),
        storage([this] { return std::make_shared<executor_stream>(registry); }),
        manager(executor_manager_instance()) {
    registry->config = config;
    registry->topology = &topology;
  }

  // The stream threads start with the first task queued: an executor that a compiled model makes
  // for a way of running it that no request takes holds no threads. Called under queue_mutex, so
  // that no worker takes a task before the ids of all of them are known.
  void start_workers() {
    if (started.load(std::memory_order_relaxed)) return;
    const std::int32_t streams = registry->config.streams;
    try {
      for (std::int32_t i = 0; i < streams; ++i) workers.emplace_back([this, i] { worker_loop(i); });
    } catch (...) {
      // A thread that cannot be started: the ones that did run the tasks; none did, the run fails.
      if (workers.empty()) throw;
    }
    for (const std::thread& worker : workers) worker_ids.insert(worker.get_id());
    started.store(true, std::memory_order_release);
  }

  bool on_worker(std::thread::id self) const {
    return started.load(std::memory_order_acquire) && worker_ids.count(self) != 0;
  }

  void worker_loop(std::int32_t index) {
    // The thread-naming hook does nothing: the thread keeps its system name.
    const std::string thread_name = registry->config.name + "_" + std::to_string(index);
    (void)thread_name;
    for (;;) {
      task work;
      {
        std::unique_lock<std::mutex> lock(queue_mutex);
        while (queue.empty()) {
          if (stop) return;
          queue_condition.wait(lock);
        }
        work = std::move(queue.front());
        queue.pop_front();
      }
      {
        std::shared_ptr<executor_stream> stream;
        try {
          stream = local_stream();
        } catch (...) {
          stream = nullptr;  // no stream: the task runs directly on the worker
        }
        run_dropping_failures(stream.get(), work);
      }
      work = nullptr;
      if (worker_executor_destroyed) {
        worker_executor_destroyed = false;
        return;
      }
    }
  }

  void defer(task work) {
    std::shared_ptr<executor_stream> stream = local_stream();
    stream->private_queue.push_back(std::move(work));
    if (stream->running) return;
    stream->running = true;
    while (!stream->private_queue.empty()) {
      task next = std::move(stream->private_queue.front());
      stream->private_queue.pop_front();
      run_dropping_failures(stream.get(), next);
    }
    stream->running = false;
  }

  std::shared_ptr<executor_stream> local_stream() {
    const void* key = this;
    for (auto it = thread_trackers.begin(); it != thread_trackers.end();) {
      if (it->first != key && it->second->use_count->load() == 1) {
        it = thread_trackers.erase(it);
      } else {
        ++it;
      }
    }
    const std::thread::id self = std::this_thread::get_id();
    if (on_worker(self)) return storage.local();

    std::lock_guard<std::mutex> lock(caller_mutex);
    for (const auto& [tracker, stream] : caller_streams) {
      if (tracker->thread_id == self) {
        if (!thread_trackers.count(key)) thread_trackers[key] = stream_thread_tracker_fetch(tracker);
        return stream;
      }
    }
    std::shared_ptr<executor_stream> reused;
    for (auto it = caller_streams.begin(); it != caller_streams.end();) {
      if (it->first->use_count->load() == 1) {
        if (!reused) reused = it->second;
        it = caller_streams.erase(it);
      } else {
        ++it;
      }
    }
    if (!reused) reused = std::make_shared<executor_stream>(registry);
    auto tracker = std::make_shared<stream_thread_tracker>(self, std::make_shared<std::atomic<int>>(1));
    thread_trackers[key] = tracker;
    caller_streams.emplace(stream_thread_tracker_fetch(tracker), reused);
    return reused;
  }

  // True when a task queued through `run` could only be run by the calling thread itself: it is
  // one of the workers, or (without streams) a caller whose stream is already draining its private
  // queue, which runs new work only after the current task returns.
  bool run_needs_the_calling_thread() const {
    const std::thread::id self = std::this_thread::get_id();
    if (on_worker(self)) return true;
    if (registry->config.streams > 0) return false;
    std::lock_guard<std::mutex> lock(caller_mutex);
    for (const auto& [tracker, stream] : caller_streams) {
      if (tracker->thread_id == self) return stream->running;
    }
    return false;
  }

  bool thread_is_known() const {
    const std::thread::id self = std::this_thread::get_id();
    if (on_worker(self)) return true;
    std::lock_guard<std::mutex> lock(caller_mutex);
    for (const auto& entry : caller_streams) {
      if (entry.first->thread_id == self) return true;
    }
    return false;
  }

  void shut_down() {
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      stop = true;
    }
    queue_condition.notify_all();
    const std::thread::id self = std::this_thread::get_id();
    bool on_own_worker = false;
    for (std::thread& worker : workers) {
      if (worker.get_id() == self) {
        // The last reference was released by one of our own tasks: this worker cannot wait for
        // itself. It leaves its loop as soon as the release returns.
        on_own_worker = true;
        worker.detach();
      } else {
        worker.join();
      }
    }
    if (on_own_worker) {
      // With no other worker left, the tasks still queued run here.
      std::deque<task> rest;
      {
        std::lock_guard<std::mutex> lock(queue_mutex);
        rest.swap(queue);
      }
      for (const task& work : rest) run_dropping_failures(nullptr, work);
      worker_executor_destroyed = true;
    }
    manager.reset();
    storage.clear();
    {
      std::lock_guard<std::mutex> lock(caller_mutex);
      caller_streams.clear();
    }
  }

  std::shared_ptr<stream_registry> registry;
  std::vector<std::thread> workers;
  std::mutex queue_mutex;
  std::condition_variable queue_condition;
  std::deque<task> queue;
  bool stop = false;
  storage_type storage;
  // Written once, before `started` is set, and only read after it.
  std::set<std::thread::id> worker_ids;
  std::atomic<bool> started{false};
  mutable std::mutex caller_mutex;
  std::map<tracker_ref, std::shared_ptr<executor_stream>> caller_streams;
  std::shared_ptr<executor_manager> manager;
};

cpu_streams_executor::cpu_streams_executor(const executor_config& config)
    : cpu_streams_executor(config, cpu_topology_instance()) {}

cpu_streams_executor::cpu_streams_executor(const executor_config& config, cpu_topology& topology)
    : impl_(std::make_unique<impl>(config, topology)) {}

cpu_streams_executor::~cpu_streams_executor() { impl_->shut_down(); }

void cpu_streams_executor::run(task work) {
  if (impl_->registry->config.streams > 0) {
    // Signalled under the lock: a worker may run the task at once, and what it finishes may let the
    // last owner destroy the executor, which takes the lock first; a signal after the lock was let
    // go could reach the condition variable after its destruction.
    std::lock_guard<std::mutex> lock(impl_->queue_mutex);
    impl_->start_workers();
    impl_->queue.push_back(std::move(work));
    impl_->queue_condition.notify_one();
  } else {
    impl_->defer(std::move(work));
  }
}

void cpu_streams_executor::execute_on_caller(task work) { impl_->defer(std::move(work)); }

void cpu_streams_executor::run_and_wait(const std::vector<task>& tasks) {
  if (!impl_->run_needs_the_calling_thread()) {
    task_executor::run_and_wait(tasks);
    return;
  }
  std::exception_ptr first_failure;
  for (const task& work : tasks) {
    try {
      work();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

std::int32_t cpu_streams_executor::current_stream_id() {
  return impl_->thread_is_known() ? impl_->local_stream()->stream_id : 0;
}

std::int32_t cpu_streams_executor::current_numa_node_id() {
  return impl_->thread_is_known() ? impl_->local_stream()->numa_node : 0;
}

std::int32_t cpu_streams_executor::current_socket_id() {
  return impl_->thread_is_known() ? impl_->local_stream()->socket : 0;
}

std::vector<std::int32_t> cpu_streams_executor::current_stream_tags() { return impl_->local_stream()->tags; }

bool cpu_streams_executor::thread_is_known() const { return impl_->thread_is_known(); }

const executor_config& cpu_streams_executor::config() const { return impl_->registry->config; }

}  // namespace inferium::host
