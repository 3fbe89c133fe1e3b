// Hand-out of free processors to the streams of a stream-info table.

#include <cstdlib>
#include <optional>

#include "inferium/host/topology/cpu_topology.hpp"

namespace inferium::host {
namespace {

// One entry of a condition: processors of one core type on one NUMA node and socket. The key is
// compared as a triple; an entry whose row had no NUMA node or socket (-1) has an incomplete key
// and matches no processor. Comparing the parts, not their concatenated decimal texts, keeps
// e.g. node 11 without a socket apart from node 1 on socket 1.
struct condition_entry {
  std::int32_t core_type = 0;
  std::int32_t numa_node = -1;
  std::int32_t socket = -1;
  std::int32_t quota = 0;
  std::int32_t taken = 0;
  bool enabled = true;

  bool matches(const processor_row& row) const {
    return enabled && numa_node >= 0 && socket >= 0 && core_type == row[processor_column::core_type] &&
           numa_node == row[processor_column::numa_node] && socket == row[processor_column::socket];
  }
};

std::int64_t magnitude(std::int32_t v) { return std::llabs(static_cast<std::int64_t>(v)); }

}  // namespace

void assign_processors_to_streams(stream_info_table streams, int numa_node_count, processor_table& processors,
                                  processor_type_table& type_table, stream_processor_lists& stream_processors,
                                  int owner) {
  using namespace stream_column;
  // 1. Stream positions: the first stream index of every row that defines streams.
  std::vector<std::int64_t> positions;
  std::int64_t total = 0;
  bool sub_streams = false;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::int32_t count = streams[i][stream_column::streams];
    if (i > 0 && count < 0 && streams[i - 1][stream_column::streams] > 0) {
      positions.clear();
      total = 0;
      sub_streams = true;
    }
    if (count != 0) positions.push_back(total);
    total += magnitude(count);
  }
  stream_processors.assign(static_cast<std::size_t>(total), {});
  const std::size_t condition_count = positions.size();
  std::vector<std::vector<condition_entry>> conditions(condition_count);
  std::vector<std::int64_t> completed(condition_count, 0);

  // 2. Conditions and their stream rows.
  stream_info_table stream_rows;
  std::size_t c = 0;
  bool any_type_pending = false;
  for (const stream_info_row& source : streams) {
    const std::int32_t count = source[stream_column::streams];
    const bool takes_part = count == 0 || (count > 0 && !sub_streams) || (count < 0 && sub_streams);
    if (!takes_part) continue;
    if (count != 0) {
      stream_info_row row = source;
      row[stream_column::streams] =
          static_cast<std::int32_t>(std::min<std::int64_t>(magnitude(count), INT32_MAX));
      stream_rows.push_back(row);
    }
    if (any_type_pending && count != 0) {
      any_type_pending = false;
      ++c;
    }
    const std::int32_t type = source[core_type];
    if (type > 0) {
      if (c < condition_count) {
        conditions[c].push_back({type, source[numa_node], source[socket], source[threads], 0, true});
      }
      if (count != 0) ++c;
    } else {
      any_type_pending = true;
    }
  }

  // A stream row that asks for no threads would never fill a stream, and every matching processor
  // would go into its first one: its condition takes nothing.
  for (std::size_t k = 0; k < condition_count && k < stream_rows.size(); ++k) {
    if (stream_rows[k][threads] <= 0) conditions[k].clear();
  }

  // 3. Hand out processors in table order; a processor goes to the first condition with a matching
  // entry. A condition without a stream row or stream list takes nothing.
  for (processor_row& row : processors) {
    if (row[processor_column::owner] != processor_free) continue;
    for (std::size_t k = 0; k < condition_count; ++k) {
      std::vector<condition_entry>& entries = conditions[k];
      condition_entry* entry = nullptr;
      for (condition_entry& e : entries) {
        if (e.matches(row)) {
          entry = &e;
          break;
        }
      }
      if (!entry) continue;
      if (k >= stream_rows.size() || positions[k] < 0 ||
          positions[k] >= static_cast<std::int64_t>(stream_processors.size())) {
        continue;
      }
      if (entries.size() >= 2) {
        entry->taken += 1;
        if (entry->taken >= entry->quota) {
          entry->enabled = false;
          entry->quota = 0;
        }
      }
      std::vector<std::int32_t>& list = stream_processors[static_cast<std::size_t>(positions[k])];
      list.push_back(row[processor_column::id]);
      row[processor_column::owner] = owner;
      if (static_cast<std::int64_t>(list.size()) == stream_rows[k][threads]) {
        positions[k] += 1;
        completed[k] += 1;
      }
      if (completed[k] >= stream_rows[k][stream_column::streams]) entries.clear();
      break;
    }
  }

  // 4. Later executors see only the processors that are still free.
  if (owner > processor_free)
    recompute_processor_type_table(processor_table(processors), numa_node_count, type_table);
}

}  // namespace inferium::host
