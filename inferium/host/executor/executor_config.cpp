/*
 * Fits a request for streams and threads to the processors that a topology reports, and writes the
 * result back into the request's own fields. Construction ends in normalize, which works on one
 * copy of the processor-type table and either keeps the caller's stream table or builds a new one.
 * A shared last step asks the topology for processor lists when pinning is on, then derives the
 * totals from the table. Some requests return early, with an empty table or a single fallback row,
 * and skip that step.
 */
#include "inferium/host/executor/executor_config.hpp"

#include <algorithm>
#include <array>

namespace inferium::host {

executor_config::executor_config(std::string name, std::int32_t streams, std::int32_t threads_per_stream,
                                 std::int32_t preferred_core_type, bool reserve_processors, bool pin_threads,
                                 stream_info_table stream_info, const std::vector<std::int32_t>& stream_tags)
    : executor_config(cpu_topology_instance(), std::move(name), streams, threads_per_stream,
                      preferred_core_type, reserve_processors, pin_threads, std::move(stream_info),
                      stream_tags) {}

executor_config::executor_config(cpu_topology& topology, std::string name, std::int32_t streams,
                                 std::int32_t threads_per_stream, std::int32_t preferred_core_type,
                                 bool reserve_processors, bool pin_threads, stream_info_table stream_info,
                                 const std::vector<std::int32_t>& stream_tags)
    : name(std::move(name)),
      streams(streams),
      threads_per_stream(threads_per_stream),
      preferred_core_type(preferred_core_type),
      reserve_processors(reserve_processors),
      pin_threads(pin_threads),
      stream_info(std::move(stream_info)),
      stream_tags(stream_tags) {
  // Must follow the field initialisation: it reads the request from the fields and may replace the
  // stream and thread counts, core type, pinning flag and table.
  normalize(topology);
}

void executor_config::normalize(cpu_topology& topology) {
  using namespace stream_column;
  const processor_type_table types = topology.copy_type_table();
  if (types.empty()) return;
  const processor_type_row& totals = types[0];
  const bool several_sockets = types.size() > 1;
  // Processors are requested from the topology only under pin_threads, so a reservation without
  // pinning would have no effect.
  if (reserve_processors) pin_threads = true;

  // A supplied table is kept when its demand per core type fits the free processors.
  bool keep = false;
  if (!stream_info.empty()) {
    std::array<std::int64_t, 4> demand{};
    keep = true;
    for (const stream_info_row& row : stream_info) {
      // The column is qualified because plain `streams` is the member here. Rows with 0 or fewer
      // streams add no demand.
      if (row[stream_column::streams] <= 0) continue;
      if (row[core_type] < 0 || row[core_type] > core_type_sibling) {
        keep = false;  // core types outside 0..3 cannot be fitted
        break;
      }
      demand[row[core_type]] += static_cast<std::int64_t>(row[stream_column::streams]) * row[threads];
    }
    // Core type values double as column numbers of the type table, so demand[k] and totals[k]
    // count the same kind of processor.
    for (int k = 0; keep && k < 4; ++k) keep = demand[k] <= totals[k];
  }

  if (!keep) {
    stream_info.clear();
    std::int64_t available = 0;
    if (preferred_core_type == core_type_efficient && totals[type_column::efficient] == 0) {
      preferred_core_type = core_type_any;
      available = totals[type_column::all];
    } else if (preferred_core_type == core_type_main &&
               totals[type_column::main] + totals[type_column::sibling] == 0) {
      preferred_core_type = core_type_any;
      available = totals[type_column::all];
    } else if (preferred_core_type == core_type_main && several_sockets) {
      // With several table rows a wish for main cores is widened to any type, so the fill below
      // may also use efficient cores.
      preferred_core_type = core_type_any;
      available = totals[type_column::all];
    } else if (preferred_core_type == core_type_main) {
      available = totals[type_column::main] + totals[type_column::sibling];
    } else if (preferred_core_type == core_type_efficient) {
      available = totals[type_column::efficient];
    } else {
      available = totals[type_column::all];
    }

    // 8 streams on 4 available processors become 4; a negative count passes unchanged. The count
    // is 0 afterwards if it was requested or if no processor is available.
    if (streams > 0) streams = static_cast<std::int32_t>(std::min<std::int64_t>(streams, available));
    if (streams == 0) {
      single_stream_fallback(types);
      return;
    }
    if (threads_per_stream <= 0) {
      threads_per_stream = 0;
      return;
    }
    const std::int64_t wanted = static_cast<std::int64_t>(streams) * threads_per_stream;
    // 4 streams of 4 threads on 8 processors want 16, so each gets min(8, 16) / 4 = 2 threads.
    threads_per_stream = static_cast<std::int32_t>(std::min(available, wanted) / streams);
    if (threads_per_stream == 0) return;

    std::int64_t remaining = static_cast<std::int64_t>(streams) * threads_per_stream;
    stream_info_row r{0, 0, threads_per_stream, 0, 0};
    if (preferred_core_type == core_type_efficient) {
      r = {streams, core_type_efficient, threads_per_stream, 0, 0};
      stream_info.push_back(r);
    } else {
      // In a table of several rows, row 0 holds the totals and is skipped, or its processors would
      // be handed out twice.
      const std::size_t first = several_sockets ? 1 : 0;
      // A single stream too wide for the first row's main cores gets a summary row, then detail
      // rows with a stream count of 0. With 8 main and 4 efficient cores in a one-row table, 12
      // threads give {1, any, 12}, {0, main, 8} and {0, efficient, 4}.
      if (streams == 1 && threads_per_stream > types[first][type_column::main]) {
        const std::int32_t x = several_sockets ? -1 : 0;
        r = {1, core_type_any, threads_per_stream, x, x};
        stream_info.push_back(r);
        r[stream_column::streams] = 0;
      }
      std::vector<int> order{core_type_main, core_type_efficient, core_type_sibling};
      if (preferred_core_type == core_type_main && totals[type_column::efficient] > 0) {
        order = {core_type_main, core_type_sibling};
      }
      for (int t : order) {
        for (std::size_t i = first; i < types.size(); ++i) {
          const std::int64_t c = types[i][t];
          if (c <= 0 || remaining <= 0) continue;
          if (threads_per_stream > c) {
            r[threads] = static_cast<std::int32_t>(std::min(remaining, c));
            remaining -= r[threads];
          } else {
            // Only whole streams are placed. For 3 streams of 2 threads with 5 main and 5 sibling
            // processors, main takes min(5, 6) / 2 = 2 streams, and sibling takes the last one
            // from the remaining 2 threads.
            r[stream_column::streams] =
                static_cast<std::int32_t>(std::min(c, remaining) / threads_per_stream);
            remaining -= static_cast<std::int64_t>(r[stream_column::streams]) * threads_per_stream;
          }
          r[core_type] = t;
          r[numa_node] = types[i][type_column::numa_node];
          r[socket] = types[i][type_column::socket];
          stream_info.push_back(r);
        }
      }
    }
  }

  // Finish: processor lists, totals and the counts taken from the table.
  if (pin_threads) {
    topology.reserve(stream_info, stream_processors, reserve_processors ? 1 : processor_free);
  }
  std::int64_t threads_total = 0, stream_total = 0;
  sub_stream_count = 0;
  for (const stream_info_row& row : stream_info) {
    // Detail rows carry 0 streams and are left out, since the summary row has already counted
    // their threads.
    if (row[stream_column::streams] > 0) {
      threads_total += static_cast<std::int64_t>(row[stream_column::streams]) * row[threads];
      stream_total += row[stream_column::streams];
    }
    if (row[stream_column::streams] == -1) ++sub_stream_count;
  }
  total_threads = static_cast<std::int32_t>(std::min<std::int64_t>(threads_total, INT32_MAX));
  // With an empty table (a negative stream request) the requested threads per stream stay.
  if (!stream_info.empty()) threads_per_stream = stream_info[0][threads];
  // A kept table overrides the requested positive count: asking for 2 streams with a table of 4
  // ends with 4.
  if (streams > 0) streams = static_cast<std::int32_t>(std::min<std::int64_t>(stream_total, INT32_MAX));
}

// Appends to stream_info without clearing it and leaves `streams` alone, so a configuration that
// arrives here from normalize has a count of 0 beside its one row.
void executor_config::single_stream_fallback(const processor_type_table& types) {
  std::int32_t type = core_type_main, numa = 0, socket = 0;
  if (!types.empty()) {
    const processor_type_row& t = types[0];
    type = t[type_column::main] > 0        ? core_type_main
           : t[type_column::efficient] > 0 ? core_type_efficient
                                           : core_type_sibling;
    // A negative node or socket number becomes 0.
    numa = t[type_column::numa_node] > 0 ? t[type_column::numa_node] : 0;
    socket = t[type_column::socket] > 0 ? t[type_column::socket] : 0;
  }
  stream_info.push_back({1, type, 1, numa, socket});
  pin_threads = false;
}

}  // namespace inferium::host
