#pragma once
// Executors that run their work on streams: each thread that touches the executor has a stream with
// an id, a NUMA node, a socket and tags.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/executor/task_executor.hpp"

namespace inferium::host {

class INFERIUM_API streams_executor : public virtual task_executor {
 public:
  // 0 when the calling thread has no stream of this executor.
  virtual std::int32_t current_stream_id() = 0;
  virtual std::int32_t current_numa_node_id() = 0;
  virtual std::int32_t current_socket_id() = 0;
  // Tags of the calling thread's stream (gives the thread a stream when it has none).
  virtual std::vector<std::int32_t> current_stream_tags() = 0;
  // Runs the task on the calling thread, inside its stream.
  virtual void execute_on_caller(task work) = 0;
};

}  // namespace inferium::host
