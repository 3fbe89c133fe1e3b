// Task arenas of executor streams, shaped by the stream's row of the stream-info table, and the
// observer that pins arena threads to the stream's processors.

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/version.h>

#include <cstdlib>

#include "inferium/host/executor/executor_stream.hpp"

namespace inferium::host {

// Registering with the arena limits the callbacks to threads that enter or leave that arena. They
// begin only once executor_stream_arena_init calls observe(true).
stream_pinning_observer::stream_pinning_observer(oneapi::tbb::task_arena& arena, affinity_mask_holder mask,
                                                 std::int32_t count, std::vector<std::int32_t> processors)
    : oneapi::tbb::task_scheduler_observer(arena),
      mask_(std::move(mask)),
      count_(count),
      processors_(std::move(processors)) {}

// Observation stops here, before the members go, because the callbacks read mask_ and processors_.
stream_pinning_observer::~stream_pinning_observer() { observe(false); }

void stream_pinning_observer::on_scheduler_entry(bool /*is_worker*/) {
  // Threads inside the arena at the same time have different slots, so the slot can select a
  // processor for each.
  const int slot = oneapi::tbb::this_task_arena::current_thread_index();
  pin_thread_to_processor(slot, count_, unused_, mask_, processors_);
}

// A TBB worker can serve another arena next, so it leaves with the mask saved at setup instead of
// this stream's processor.
void stream_pinning_observer::on_scheduler_exit(bool /*is_worker*/) {
  restore_thread_affinity_mask(count_, mask_);
}

// Turns stream index c into an arena request: finds the table row that covers c, then picks the
// kind of arena. An empty table gives the default request.
stream_arena_request stream_info_lookup(std::int32_t c, bool pinned,
                                        const processor_type_table& initial_types,
                                        const stream_info_table& table) {
  stream_arena_request out;
  if (table.empty()) return out;
  std::size_t row = 0;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Rows cover consecutive stream indexes, and a negative count weighs by its magnitude. With
    // counts 2, 0, 0, 3 the sums run 2, 2, 2, 5: c = 1 stops at row 0 and c = 3 at row 3. An index
    // past the total keeps row 0.
    sum += std::llabs(static_cast<std::int64_t>(table[i][stream_column::streams]));
    if (c < sum) {
      row = i;
      break;
    }
  }
  out.concurrency = table[row][stream_column::threads];
  out.core_type = table[row][stream_column::core_type];
  out.numa_node = table[row][stream_column::numa_node];
  out.threads_per_core = 1;
  bool includes_efficient = false;
  if (out.core_type == core_type_any) {
    // The zero-stream rows right after a mixed row describe its parts; the next row with streams
    // of its own ends them.
    for (std::size_t i = row + 1; i < table.size() && table[i][stream_column::streams] == 0; ++i) {
      if (table[i][stream_column::core_type] == core_type_efficient) includes_efficient = true;
      if (table[i][stream_column::core_type] == core_type_sibling) out.threads_per_core = 2;
    }
  } else if (out.core_type == core_type_sibling) {
    out.threads_per_core = 2;
  }
  // Pinning is honoured only while the type table has at most one row; with more, the request
  // falls through to the unpinned kinds.
  if (initial_types.size() <= 1 && pinned) {
    out.kind = stream_arena_kind::pinned;
    return out;
  }
  out.kind = stream_arena_kind::concurrency_only;
  if (!initial_types.empty() && initial_types[0][type_column::efficient] > 0) {
    if (out.core_type != core_type_any) {
      out.kind = stream_arena_kind::one_core_type;
      return out;
    }
    // A mix without an efficient part is narrowed to the main core type, so its threads stay off
    // the efficient cores.
    if (!includes_efficient) {
      out.kind = stream_arena_kind::one_core_type;
      out.core_type = core_type_main;
      return out;
    }
  }
  // Reached only when no core type was chosen above, so a core type constraint wins over a NUMA
  // node.
  if (initial_types.size() > 1 && out.numa_node >= 0) out.kind = stream_arena_kind::one_numa_node;
  return out;
}

void executor_stream_setup(executor_stream& stream) {
  const executor_config& config = stream.registry->config;
  // Stream ids wrap around the configured count: id 5 with 4 streams uses index 1. The zero test
  // avoids a division by zero.
  const std::int32_t c = config.streams != 0 ? stream.stream_id % config.streams : 0;
  stream.tags = config.stream_tags;
  const stream_arena_request request = stream_info_lookup(
      c, config.pin_threads, stream.registry->topology->copy_initial_type_table(), config.stream_info);
  if (request.concurrency > 0) executor_stream_arena_init(stream, c, request);
}

void executor_stream_arena_init(executor_stream& stream, std::int32_t c,
                                const stream_arena_request& request) {
  namespace tbb = oneapi::tbb;
  const executor_config& config = stream.registry->config;
  cpu_topology& topology = *stream.registry->topology;
  stream.numa_node = request.numa_node > 0 ? request.numa_node : 0;
  stream.socket = topology.value_for_column1(stream.numa_node);

  // The observer goes first, since it is attached to the arena that is about to be terminated and
  // replaced.
  auto replace_arena = [&stream](std::unique_ptr<tbb::task_arena> arena) {
    stream.observer.reset();
    if (stream.arena && stream.arena->is_active()) stream.arena->terminate();
    stream.arena = std::move(arena);
  };
  auto make_constrained = [&](int numa_id, int core_type) {
    // Without topology queries only the concurrency limit is kept; node, core type and threads per
    // core are dropped.
    if (!task_library_topology_queries) {
      replace_arena(std::make_unique<tbb::task_arena>(request.concurrency, 1));
      return;
    }
    tbb::task_arena::constraints constraints;
    constraints.numa_id = numa_id;
    constraints.max_concurrency = request.concurrency;
    constraints.core_type = core_type;
    constraints.max_threads_per_core = request.threads_per_core;
    replace_arena(std::make_unique<tbb::task_arena>(constraints, 1, tbb::task_arena::priority::normal));
  };

  switch (request.kind) {
    case stream_arena_kind::concurrency_only:
      make_constrained(tbb::task_arena::automatic, tbb::task_arena::automatic);
      break;
    case stream_arena_kind::one_numa_node: {
      // Older TBB runtimes get the node translated through lookup_id; from interface 12040 on, the
      // node number is passed as it is.
      const int index =
          TBB_runtime_interface_version() >= 12040 ? stream.numa_node : topology.lookup_id(stream.numa_node);
      make_constrained(index, tbb::task_arena::automatic);
      break;
    }
    case stream_arena_kind::one_core_type: {
      std::vector<tbb::core_type_id> types;
      if (task_library_topology_queries) types = tbb::info::core_types();
      int core_type = tbb::task_arena::automatic;
      if (!types.empty()) {
        const bool performant = request.core_type == core_type_main || request.core_type == core_type_sibling;
        // TBB lists core types from least to most performant, so the last serves main and sibling
        // requests and the first the rest. With a single type both are the same.
        core_type = performant ? types.back() : types.front();
      }
      make_constrained(tbb::task_arena::automatic, core_type);
      break;
    }
    case stream_arena_kind::pinned: {
      replace_arena(std::make_unique<tbb::task_arena>(request.concurrency, 1));
      if (c >= 0 && static_cast<std::size_t>(c) < config.stream_processors.size()) {
        stream.processors = config.stream_processors[static_cast<std::size_t>(c)];
      }
      if (!stream.processors.empty()) {
        auto [mask, count] = save_process_affinity_mask();
        // Without a saved mask there would be nothing to restore on exit, so the arena then runs
        // unpinned.
        if (mask) {
          stream.observer = std::make_unique<stream_pinning_observer>(*stream.arena, std::move(mask), count,
                                                                      stream.processors);
          stream.arena->initialize();
          stream.observer->observe(true);
        }
      }
      break;
    }
  }
}

}  // namespace inferium::host
