#pragma once
// A stream of a CPU streams executor: id, NUMA node, socket, tags, a private queue for work run on
// the calling thread, and an optional task arena with a pinning observer.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Arena constraints by core type and threads per core are a preview extension of the task library;
// the build defines its switch for the whole library and its users (inferium/host/deps.cmake), so
// that every file sees one layout of the constraints record.
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "inferium/host/topology/cpu_topology.hpp"
#include "inferium/host/executor/executor_config.hpp"
#include "inferium/host/executor/task_executor.hpp"
#include "inferium/host/topology/thread_affinity.hpp"

namespace inferium::host {

// What the streams of one executor share: the configuration, the stream ids and the used NUMA
// nodes. Streams hold it by shared reference, so a stream that outlives its executor (one that a
// task released from inside the executor's own worker) still ends cleanly.
struct stream_registry {
  executor_config config;
  cpu_topology* topology = nullptr;
  std::mutex id_mutex;
  std::int32_t next_stream_id = 0;
  std::deque<std::int32_t> free_ids;

  // The NUMA nodes the streams use: the first `config.streams` of the task library's nodes (all of
  // them for a count of 0). Asked of the task library when the first stream is made, not when the
  // executor is: its first topology query loads the library's binding plug-in and probes the
  // machine, some milliseconds that a compile would otherwise pay for an executor no request may
  // ever run on.
  const std::vector<std::int32_t>& used_numa_nodes();

 private:
  std::once_flag numa_once_;
  std::vector<std::int32_t> numa_nodes_;
};

// Pins every thread that enters the observed arena to processors[slot] and gives it the saved
// process mask back when it leaves.
class stream_pinning_observer : public oneapi::tbb::task_scheduler_observer {
 public:
  stream_pinning_observer(oneapi::tbb::task_arena& arena, affinity_mask_holder mask, std::int32_t count,
                          std::vector<std::int32_t> processors);
  ~stream_pinning_observer() override;
  void on_scheduler_entry(bool is_worker) override;
  void on_scheduler_exit(bool is_worker) override;

 private:
  affinity_mask_holder mask_;
  std::int32_t count_;
  std::int32_t unused_ = 0;
  std::vector<std::int32_t> processors_;
};

struct executor_stream {
  explicit executor_stream(std::shared_ptr<stream_registry> registry);
  ~executor_stream();
  executor_stream(const executor_stream&) = delete;
  executor_stream& operator=(const executor_stream&) = delete;

  // Runs the task inside the arena when there is one, else directly.
  void execute(const task& work);

  std::shared_ptr<stream_registry> registry;
  std::int32_t stream_id = 0;
  std::int32_t numa_node = 0;
  std::int32_t socket = 0;
  bool running = false;
  std::vector<std::int32_t> tags;
  std::deque<task> private_queue;
  std::unique_ptr<oneapi::tbb::task_arena> arena;
  std::unique_ptr<stream_pinning_observer> observer;
  std::vector<std::int32_t> processors;
};

// How the arena of a stream is constrained.
enum class stream_arena_kind : std::int32_t {
  concurrency_only = 0,  // by concurrency and threads per core only
  one_core_type = 1,     // to one core type of the task library
  one_numa_node = 2,     // to one NUMA node
  pinned = 3,            // a plain arena whose threads a pinning observer places
};

// Arena shape of one stream.
struct stream_arena_request {
  stream_arena_kind kind = stream_arena_kind::concurrency_only;
  std::int32_t concurrency = 0;
  std::int32_t core_type = 0;
  std::int32_t numa_node = 0;
  std::int32_t threads_per_core = 1;
};

// Row of stream `c` in `table` and the arena it asks for.
stream_arena_request stream_info_lookup(std::int32_t c, bool pinned,
                                        const processor_type_table& initial_types,
                                        const stream_info_table& table);

// Tags, arena, observer and processors of a new stream.
void executor_stream_setup(executor_stream& stream);
void executor_stream_arena_init(executor_stream& stream, std::int32_t c, const stream_arena_request& request);

}  // namespace inferium::host
