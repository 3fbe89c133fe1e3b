#pragma once
// Process-wide description of the machine's logical processors: the processor table, the
// processor-type table (free processors by core type, per NUMA node and socket), the hand-out of
// processors to executor streams, and the small lookups the per-stream task arenas need.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace inferium::host {

// Core-type codes of processor rows, type-table columns and stream requests.
inline constexpr int core_type_any = 0;        // all processors / any core type
inline constexpr int core_type_main = 1;       // performance core, or the second thread of an SMT core
inline constexpr int core_type_efficient = 2;  // processor of a four-processor level-2 cluster
inline constexpr int core_type_sibling = 3;    // first thread of an SMT core

// Owner markers of the processor table's owner column.
inline constexpr int processor_free = -1;
inline constexpr int processor_blocked = -100;

// Columns of a processor-table row.
namespace processor_column {
inline constexpr int id = 0;
inline constexpr int numa_node = 1;
inline constexpr int socket = 2;
inline constexpr int core = 3;
inline constexpr int core_type = 4;
inline constexpr int group = 5;
inline constexpr int owner = 6;
}  // namespace processor_column

// Columns of a processor-type-table row (columns 0 to 3 are indexed by core type).
namespace type_column {
inline constexpr int all = 0;
inline constexpr int main = 1;
inline constexpr int efficient = 2;
inline constexpr int sibling = 3;
inline constexpr int numa_node = 4;
inline constexpr int socket = 5;
}  // namespace type_column

// Columns of a stream-info row.
namespace stream_column {
inline constexpr int streams = 0;
inline constexpr int core_type = 1;
inline constexpr int threads = 2;
inline constexpr int numa_node = 3;
inline constexpr int socket = 4;
}  // namespace stream_column

using processor_row = std::array<std::int32_t, 7>;
using processor_table = std::vector<processor_row>;
using processor_type_row = std::array<std::int32_t, 6>;
using processor_type_table = std::vector<processor_type_row>;
using stream_info_row = std::array<std::int32_t, 5>;
using stream_info_table = std::vector<stream_info_row>;
using stream_processor_lists = std::vector<std::vector<std::int32_t>>;

inline constexpr processor_row new_processor_row() { return {-1, -1, -1, -1, -1, -1, -1}; }
inline constexpr processor_type_row new_processor_type_row() { return {0, 0, 0, 0, -1, -1}; }

// One relation record of the operating system's logical-processor list, in system order.
enum class processor_relation_kind : int { core = 0, numa_node = 1, cache = 2, package = 3, group = 4 };

struct processor_relation {
  processor_relation_kind kind = processor_relation_kind::core;
  int cache_level = 0;  // cache records only
  // Logical processor numbers of the record's mask (the bit positions, lowest first).
  std::vector<std::int32_t> processors;
};

// What the parse of a relation list yields.
struct parsed_processor_relations {
  std::int32_t processor_count = 0;
  std::int32_t socket_count = 0;
  std::int32_t core_count = 0;
  std::int32_t blocked_count = 0;
  processor_type_table type_table;
  processor_table processors;
};

// Turns the relation records into the counts and the two tables (socket count at least 1).
parsed_processor_relations parse_processor_relations(const std::vector<processor_relation>& relations);

// Rotates rows 1..end of the type table so that the row of the NUMA node and socket of
// `current_processor` comes first; row 0 stays in place.
void rotate_current_node_first(const processor_table& processors, processor_type_table& type_table,
                               int current_processor);

// Rebuilds the type table from the free processors of `processors`. Raises std::out_of_range
// when a free processor's NUMA node has no row.
void recompute_processor_type_table(const processor_table& processors, int numa_node_count,
                                    processor_type_table& table);

// Hands free processors to the streams of `streams` (one list per stream in `stream_processors`),
// writes `owner` into the chosen rows and recomputes the type table when the owner is above -1.
void assign_processors_to_streams(stream_info_table streams, int numa_node_count, processor_table& processors,
                                  processor_type_table& type_table, stream_processor_lists& stream_processors,
                                  int owner);

class cpu_topology {
 public:
  // An empty topology: no processors, no tables.
  cpu_topology();
  // Built from relation records; `current_processor` is the processor that runs the build.
  cpu_topology(const std::vector<processor_relation>& relations, int current_processor);
  cpu_topology(const cpu_topology&) = delete;
  cpu_topology& operator=(const cpu_topology&) = delete;

  std::int32_t processor_count() const { return processor_count_; }
  std::int32_t numa_node_count() const { return numa_node_count_; }
  std::int32_t socket_count() const { return socket_count_; }
  std::int32_t core_count() const { return core_count_; }
  std::int32_t blocked_count() const { return blocked_count_; }

  // The NUMA node id itself when it is known, else -1.
  std::int32_t lookup_id(std::int32_t numa_node) const;
  // Socket of the first processor of the node among the first processor-count rows, else -1.
  std::int32_t value_for_column1(std::int32_t numa_node) const;
  processor_type_table copy_initial_type_table() const { return initial_type_table_; }
  processor_type_table copy_type_table() const;
  processor_table copy_processor_table() const;
  bool has_processor_table() const { return !processors_.empty(); }
  const std::map<std::int32_t, std::int32_t>& socket_map() const { return socket_map_; }
  const std::map<std::int32_t, std::int32_t>& numa_node_map() const { return numa_node_map_; }

  void reserve(stream_info_table streams, stream_processor_lists& stream_processors, std::int32_t owner);
  void set_owner(const std::vector<std::int32_t>& processor_ids, std::int32_t owner);

 private:
  std::int32_t processor_count_ = 0;
  std::int32_t numa_node_count_ = 0;
  std::int32_t socket_count_ = 0;
  std::int32_t core_count_ = 0;
  std::int32_t blocked_count_ = 0;
  processor_type_table initial_type_table_;
  processor_type_table type_table_;
  processor_table processors_;
  std::map<std::int32_t, std::int32_t> socket_map_;
  std::map<std::int32_t, std::int32_t> numa_node_map_;
  mutable std::mutex mutex_;
};

// The process-wide topology, built from the system's records on first use.
cpu_topology& cpu_topology_instance();

// Relation records of this machine, read from sysfs below `cpu_root` and limited to the processors
// of the process affinity: per package a package record, then its cores in processor order, each
// level-2 cache record right after the core record that completes it.
std::vector<processor_relation> read_processor_relations(const char* cpu_root = "/sys/devices/system/cpu");
// The same over an explicit processor set (empty: every online processor).
std::vector<processor_relation> read_processor_relations(const char* cpu_root,
                                                         const std::vector<std::int32_t>& allowed_processors);
// Processor numbers of a sysfs list text such as "0-3,8".
std::vector<std::int32_t> parse_sysfs_cpu_list(const std::string& text);

// The task library loads its topology helper with RTLD_DEEPBIND, which the thread and address
// sanitizers refuse (they end the process). Sanitized builds therefore ask the task library no
// topology questions: one NUMA node, and arenas without NUMA or core-type constraints.
// GCC marks sanitized builds with macros, clang answers through __has_feature.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool task_library_topology_queries = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool task_library_topology_queries = false;
#else
inline constexpr bool task_library_topology_queries = true;
#endif
#else
inline constexpr bool task_library_topology_queries = true;
#endif

// NUMA node indexes reported by the task library.
std::vector<std::int32_t> available_numa_nodes();

}  // namespace inferium::host
