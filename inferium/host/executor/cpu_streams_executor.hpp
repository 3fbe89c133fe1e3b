#pragma once
// Streams executor over CPU threads: one worker thread per configured stream taking tasks from one
// shared queue, each running them inside its stream's task arena.

#include <memory>

#include "inferium/host/executor/executor_config.hpp"
#include "inferium/host/executor/streams_executor.hpp"

namespace inferium::host {

class cpu_streams_executor : public streams_executor {
 public:
  explicit cpu_streams_executor(const executor_config& config);
  // Streams take their arenas from, and give their processors back to, `topology` (the one the
  // configuration was normalised against).
  cpu_streams_executor(const executor_config& config, cpu_topology& topology);
  ~cpu_streams_executor() override;
  cpu_streams_executor(const cpu_streams_executor&) = delete;
  cpu_streams_executor& operator=(const cpu_streams_executor&) = delete;

  // With streams: queued for a worker. Without: run on the calling thread's stream before returning.
  void run(task work) override;
  void execute_on_caller(task work) override;
  // From inside one of this executor's tasks on a worker (or, without streams, on a caller that is
  // draining its stream), queued work could wait for the very thread that waits for it: the tasks
  // run there, in order, and the first failure is rethrown after all ran. Elsewhere, as usual.
  void run_and_wait(const std::vector<task>& tasks) override;
  std::int32_t current_stream_id() override;
  std::int32_t current_numa_node_id() override;
  std::int32_t current_socket_id() override;
  std::vector<std::int32_t> current_stream_tags() override;

  // True for the executor's workers and for caller threads that hold one of its streams.
  bool thread_is_known() const;
  const executor_config& config() const;

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// Index into the used NUMA nodes of the stream with `stream_id`, for `streams` streams over
// `node_count` nodes (may be at or beyond the count; the caller checks).
std::size_t stream_numa_index(std::int32_t stream_id, std::int32_t streams, std::size_t node_count);

}  // namespace inferium::host
