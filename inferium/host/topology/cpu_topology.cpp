/*
 * Turns processor records into two tables, one with a row per processor and one with core-type
 * counts per node, led by a totals row when there are several nodes. The constructor parses the
 * records, saves the counts in socket order and then moves the current processor's node to the
 * front. Later, reserve hands both tables to the stream assignment and set_owner changes owners,
 * under the mutex that the table copies also take. The processor rows are the source of truth: a
 * recount derives the type table from them. Each package is treated as one NUMA node.
 */
#include "inferium/host/topology/cpu_topology.hpp"

#include <oneapi/tbb/info.h>
#include <sched.h>

#include <algorithm>
#include <stdexcept>

namespace inferium::host {
namespace {

// Index of the row of processor `id`, or -1 when no row has been made for it.
std::ptrdiff_t find_processor_row(const processor_table& rows, std::int32_t id) {
  // Rows follow the order of the core records, so a processor id cannot be used as a row index.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i][processor_column::id] == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// A relation's processors as a mask reads: ascending, each once.
std::vector<std::int32_t> mask_processors(const processor_relation& relation) {
  // std::unique drops only adjacent duplicates, hence the sort first: {3, 1, 3} becomes {1, 3}.
  // The parser relies on this, since it reads the size as the number of distinct processors and
  // the ends as the lowest and highest id.
  std::vector<std::int32_t> list = relation.processors;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Core types double as column indices of the type table, so this check must pass before a type is
// used as an index; the -1 of an untyped processor fails it.
bool is_type_column(int core_type) { return core_type >= 0 && core_type <= type_column::sibling; }

// Number of leading list entries that the level-2 rules consider: P - list[0], within [0, limit].
std::size_t leading_count(std::int32_t processors_so_far, std::int32_t first, std::size_t limit) {
  // The negative case is caught before the cast to an unsigned type, which would turn it into a
  // huge count. With 5 processors so far, first id 4 and limit 4, the result is 1.
  std::int64_t n = static_cast<std::int64_t>(processors_so_far) - first;
  if (n < 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(n), limit);
}

}  // namespace

// Processor numbers in the records are absolute (Linux has no processor groups), so the group base
// of the relative masks is always 0.
parsed_processor_relations parse_processor_relations(const std::vector<processor_relation>& relations) {
  parsed_processor_relations out;
  processor_type_table& types = out.type_table;
  processor_table& rows = out.processors;
  std::int32_t processors = 0, socket = 0, cores = 0, blocked = 0, next_group = 0, packages = 0;
  // Remembers a level-2 cache whose record came before some of its cores, so that core records
  // arriving later can take their type and group from it.
  struct {
    std::int32_t start = 0, end = 0, group = 0, type = 0;
  } pending;
  types.push_back(new_processor_type_row());

  for (const processor_relation& relation : relations) {
    switch (relation.kind) {
      case processor_relation_kind::package: {
        // types[0] collects the counts of the package being read. Each further package moves the
        // finished counts to the end and starts afresh, so socket s ends up in row s + 1.
        if (packages > 0) {
          ++socket;
          types.push_back(types[0]);
          types[0] = new_processor_type_row();
        }
        ++packages;
        break;
      }
      case processor_relation_kind::core: {
        const std::vector<std::int32_t> list = mask_processors(relation);
        if (list.empty()) break;  // a record without processors names nothing
        // Two processors on one core are recorded as a sibling (the lower id) and a main processor
        // (the higher id), sharing a core number and a group.
        if (list.size() == 2) {
          rows.push_back({list[0], socket, socket, cores, core_type_sibling, next_group, processor_free});
          rows.push_back({list[1], socket, socket, cores, core_type_main, next_group, processor_free});
          types[0][type_column::main] += 1;
          types[0][type_column::sibling] += 1;
          ++next_group;
        } else {
          processor_row row{list[0], socket, socket, cores, -1, -1, -1};
          // `processors` is still the count before this core and stands for its id, which holds
          // when ids run without gaps. The start is excluded because the cache record has already
          // typed that processor.
          if (processors > pending.start && processors <= pending.end) {
            row[processor_column::core_type] = pending.type;
            row[processor_column::group] = pending.group;
            if (pending.group == processor_blocked) {
              row[processor_column::owner] = processor_blocked;
              ++blocked;
            } else if (is_type_column(pending.type)) {
              types[0][pending.type] += 1;
            }
          }
          rows.push_back(row);
        }
        types[0][type_column::all] += static_cast<std::int32_t>(list.size());
        processors += static_cast<std::int32_t>(list.size());
        ++cores;
        break;
      }
      case processor_relation_kind::cache: {
        if (relation.cache_level != 2) break;
        const std::vector<std::int32_t> list = mask_processors(relation);
        if (list.size() == 4) {
          // Example: after cores {0,1}, {2,3} and {4}, the count is 5 when cache {4,5,6,7}
          // arrives. As 5 <= 7, the range 4 to 7 is remembered; one leading entry, processor 4, is
          // typed now, and cores 5, 6 and 7 are typed as their records come.
          if (processors <= list[3]) {
            pending = {list[0], list[3], next_group, core_type_efficient};
            ++next_group;
          }
          const std::size_t n = leading_count(processors, list[0], 4);
          for (std::size_t k = 0; k < n; ++k) {
            std::ptrdiff_t r = find_processor_row(rows, list[k]);
            if (r < 0) continue;
            rows[r][processor_column::core_type] = core_type_efficient;
            rows[r][processor_column::group] = pending.group;
            types[0][type_column::efficient] += 1;
          }
        } else if (list.size() == 2) {
          std::ptrdiff_t first = find_processor_row(rows, list[0]);
          // A first processor that already has a type, such as one of a two-processor core, needs
          // nothing from its own cache record.
          if (first < 0 || rows[first][processor_column::core_type] != -1) break;
          if (processors <= list[1]) {
            pending.start = list[0];
            pending.end = list[1];
            // A pair sharing a cache after efficient cores were counted in the same package is
            // blocked. With pair {8,9}, the first is counted here and the second when its core
            // record arrives, giving 2.
            if (types[0][type_column::efficient] > 0) {
              pending.group = processor_blocked;
              pending.type = core_type_efficient;
              ++blocked;
            } else {
              pending.group = next_group++;
              pending.type = core_type_main;
            }
          }
          const std::size_t n = leading_count(processors, list[0], 2);
          for (std::size_t k = 0; k < n; ++k) {
            std::ptrdiff_t r = find_processor_row(rows, list[k]);
            if (r < 0) continue;
            rows[r][processor_column::core_type] = pending.type;
            rows[r][processor_column::group] = pending.group;
            if (pending.group == processor_blocked) {
              rows[r][processor_column::owner] = processor_blocked;
            } else {
              rows[r][processor_column::owner] = processor_free;
              types[0][type_column::main] += 1;
            }
          }
        } else if (list.size() == 1) {
          std::ptrdiff_t r = find_processor_row(rows, list[0]);
          if (r < 0 || rows[r][processor_column::core_type] != -1) break;
          rows[r][processor_column::core_type] = core_type_main;
          rows[r][processor_column::group] = next_group;
          pending.group = next_group;
          ++next_group;
          types[0][type_column::main] += 1;
        }
        break;
      }
      default:
        break;
    }
  }

  // Until here this was the index of the current socket; now it is the count, which is 1 even
  // without any package record.
  ++socket;
  // Blocked processors leave the counts, but their rows stay in the processor table, marked by the
  // owner column.
  processors -= blocked;
  cores -= blocked;
  types[0][type_column::all] -= blocked;
  if (socket > 1) {
    types.push_back(types[0]);
    types[0] = new_processor_type_row();
  }
  // A processor whose core type no record told (a level-2 cache record before its core, or a
  // cache shared in a way the rules do not read) is taken as a main core of a group of its own,
  // so that the type columns add up to the processor count and a recount, which counts typed
  // processors only, finds it again.
  for (processor_row& row : rows) {
    if (row[processor_column::core_type] != -1 || row[processor_column::owner] == processor_blocked) continue;
    row[processor_column::core_type] = core_type_main;
    row[processor_column::group] = next_group++;
    const std::size_t socket_row =
        socket > 1 ? static_cast<std::size_t>(row[processor_column::socket]) + 1 : 0;
    types[socket_row][type_column::main] += 1;
  }
  // The totals are summed only after the pass above, so that processors it typed as main cores are
  // included.
  if (socket > 1) {
    for (std::size_t m = 1; m < types.size(); ++m) {
      for (int k = 0; k <= type_column::sibling; ++k) types[0][k] += types[m][k];
      types[m][type_column::numa_node] = static_cast<std::int32_t>(m - 1);
      types[m][type_column::socket] = static_cast<std::int32_t>(m - 1);
    }
  } else {
    types[0][type_column::numa_node] = 0;
    types[0][type_column::socket] = 0;
  }
  out.processor_count = processors;
  out.socket_count = socket;
  out.core_count = cores;
  out.blocked_count = blocked;
  return out;
}

void rotate_current_node_first(const processor_table& processors, processor_type_table& type_table,
                               int current_processor) {
  // If the current processor has no row, node 0 of socket 0 is the one looked for.
  std::int32_t numa = 0, socket = 0;
  for (const processor_row& row : processors) {
    if (row[processor_column::id] == current_processor) {
      numa = row[processor_column::numa_node];
      socket = row[processor_column::socket];
      break;
    }
  }
  for (std::size_t i = 1; i < type_table.size(); ++i) {
    if (type_table[i][type_column::numa_node] == numa && type_table[i][type_column::socket] == socket) {
      // Row 0 holds the totals and stays in place. Rotation keeps the cyclic order of the rest:
      // with the current node 2, rows 0, 1, 2 become 2, 0, 1.
      std::rotate(type_table.begin() + 1, type_table.begin() + static_cast<std::ptrdiff_t>(i),
                  type_table.end());
      return;
    }
  }
}

void recompute_processor_type_table(const processor_table& processors, int numa_node_count,
                                    processor_type_table& table) {
  std::map<std::int32_t, std::size_t> row_of_node;
  if (numa_node_count <= 1) {
    table.assign(1, new_processor_type_row());
    table[0][type_column::numa_node] = 0;
    row_of_node[0] = 0;
  } else {
    table.assign(static_cast<std::size_t>(numa_node_count) + 1, new_processor_type_row());
    for (int k = 0; k < numa_node_count; ++k) {
      table[k + 1][type_column::numa_node] = k;
      row_of_node[k] = static_cast<std::size_t>(k) + 1;
    }
  }
  processor_type_row totals = new_processor_type_row();
  for (const processor_row& row : processors) {
    const std::int32_t type = row[processor_column::core_type];
    // Only free processors with a known type and node are counted, so a taken processor disappears
    // from the table until its owner is reset.
    if (row[processor_column::owner] != processor_free || row[processor_column::numa_node] < 0 ||
        !is_type_column(type)) {
      continue;
    }
    // A node number outside the range given by numa_node_count makes at() throw instead of writing
    // to a wrong row.
    processor_type_row& target = table[row_of_node.at(row[processor_column::numa_node])];
    target[type] += 1;
    target[type_column::all] += 1;
    target[type_column::socket] = row[processor_column::socket];
    totals[type] += 1;
    totals[type_column::all] += 1;
  }
  if (numa_node_count > 1) table[0] = totals;
  // Going backwards keeps the indices still to be visited valid after an erase. When no processor
  // is free, the table ends up empty.
  for (std::size_t i = table.size(); i-- > 0;) {
    if (table[i][type_column::all] == 0) table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Equal counts mean that a single node has free processors left, so the totals row would only
  // repeat it: counts of 0 and 8 leave totals 8 and one row of 8, and the totals go.
  if (table.size() > 1 && table[0][type_column::all] == table[1][type_column::all])
    table.erase(table.begin());
}

cpu_topology::cpu_topology() = default;

cpu_topology::cpu_topology(const std::vector<processor_relation>& relations, int current_processor) {
  parsed_processor_relations parsed = parse_processor_relations(relations);
  processor_count_ = parsed.processor_count;
  socket_count_ = parsed.socket_count;
  numa_node_count_ = parsed.socket_count;
  core_count_ = parsed.core_count;
  blocked_count_ = parsed.blocked_count;
  type_table_ = std::move(parsed.type_table);
  processors_ = std::move(parsed.processors);
  // Copied before the rotation, so the initial table stays in socket order.
  initial_type_table_ = type_table_;
  for (const processor_row& row : processors_) {
    numa_node_map_.emplace(row[processor_column::numa_node], row[processor_column::numa_node]);
    socket_map_.emplace(row[processor_column::socket], row[processor_column::socket]);
  }
  if (type_table_.size() > 1) rotate_current_node_first(processors_, type_table_, current_processor);
}

std::int32_t cpu_topology::lookup_id(std::int32_t numa_node) const {
  auto it = numa_node_map_.find(numa_node);
  return it == numa_node_map_.end() ? -1 : it->second;
}

std::int32_t cpu_topology::value_for_column1(std::int32_t numa_node) const {
  if (processor_count_ <= 0) return -1;
  // Bounded by both sizes, because the count leaves out blocked processors while the table keeps
  // their rows.
  const std::size_t n = std::min(processors_.size(), static_cast<std::size_t>(processor_count_));
  for (std::size_t i = 0; i < n; ++i) {
    if (processors_[i][processor_column::numa_node] == numa_node)
      return processors_[i][processor_column::socket];
  }
  return -1;
}

processor_type_table cpu_topology::copy_type_table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_table_;
}

processor_table cpu_topology::copy_processor_table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return processors_;
}

void cpu_topology::reserve(stream_info_table streams, stream_processor_lists& stream_processors,
                           std::int32_t owner) {
  // Held for the whole call, since the assignment works directly on the two shared tables.
  std::lock_guard<std::mutex> lock(mutex_);
  assign_processors_to_streams(std::move(streams), numa_node_count_, processors_, type_table_,
                               stream_processors, owner);
}

void cpu_topology::set_owner(const std::vector<std::int32_t>& processor_ids, std::int32_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (processor_ids.empty()) return;
  // Rows are found by processor id, so ids of a sparse processor set (above the processor count)
  // are released too; ids without a row are skipped.
  for (std::int32_t id : processor_ids) {
    std::ptrdiff_t r = find_processor_row(processors_, id);
    if (r >= 0) processors_[r][processor_column::owner] = owner;
  }
  // The counts are rebuilt under the same lock, so no copy can see new owners beside old counts.
  recompute_processor_type_table(processor_table(processors_), numa_node_count_, type_table_);
}

cpu_topology& cpu_topology_instance() {
  // Built once, on the first call, which also fixes the current processor used for the node order;
  // a thread that moves later does not change it.
  static cpu_topology instance(read_processor_relations(), sched_getcpu());
  return instance;
}

std::vector<std::int32_t> available_numa_nodes() {
  // Without topology queries in the task library, the machine is presented as the single node 0.
  if (!task_library_topology_queries) return {0};
  std::vector<std::int32_t> nodes;
  for (auto id : oneapi::tbb::info::numa_nodes()) nodes.push_back(static_cast<std::int32_t>(id));
  return nodes;
}

}  // namespace inferium::host
