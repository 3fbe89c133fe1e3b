#pragma once
// Configuration of a CPU streams executor, fitted to the free processors of the machine when it is
// made.

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/host/topology/cpu_topology.hpp"

namespace inferium::host {

// Executors whose name contains this text keep their processors marked as taken when a stream ends.
inline constexpr char streams_keep_processors_marker[] = "StreamsKeepCpus";
static_assert(sizeof(streams_keep_processors_marker) - 1 == 15);

struct executor_config {
  std::string name;
  std::int32_t streams = 1;
  std::int32_t threads_per_stream = 0;
  // Processor step and offset for creators that spread threads; fixed at 1 and 0 and not read here.
  std::int32_t processor_step = 1;
  std::int32_t processor_offset = 0;
  std::int32_t total_threads = 0;
  std::int32_t preferred_core_type = core_type_any;
  bool reserve_processors = false;
  bool pin_threads = false;
  stream_info_table stream_info;
  stream_processor_lists stream_processors;
  std::int32_t sub_stream_count = 0;
  std::vector<std::int32_t> stream_tags;

  executor_config() = default;
  // Fills the fields and normalises against the process-wide topology.
  executor_config(std::string name, std::int32_t streams, std::int32_t threads_per_stream,
                  std::int32_t preferred_core_type = core_type_any, bool reserve_processors = false,
                  bool pin_threads = false, stream_info_table stream_info = {},
                  const std::vector<std::int32_t>& stream_tags = {});
  // The same against a given topology.
  executor_config(cpu_topology& topology, std::string name, std::int32_t streams,
                  std::int32_t threads_per_stream, std::int32_t preferred_core_type = core_type_any,
                  bool reserve_processors = false, bool pin_threads = false,
                  stream_info_table stream_info = {}, const std::vector<std::int32_t>& stream_tags = {});

  // Fits the request to the free processors of `topology`; reserves them when asked to.
  void normalize(cpu_topology& topology);
  // One stream row of one thread on the best available core type; pinning is switched off.
  void single_stream_fallback(const processor_type_table& types);
};

}  // namespace inferium::host
