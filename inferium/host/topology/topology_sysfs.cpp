// Linux source of the processor relation records: sysfs topology and cache folders, limited to the
// processors the process may run on.

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "inferium/host/topology/cpu_topology.hpp"
#include "inferium/host/topology/thread_affinity.hpp"

namespace inferium::host {
namespace {

bool read_line(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, line);
  return true;
}

// Parses a sysfs list such as "0-3,8,10-11"; malformed items are skipped.
std::vector<std::int32_t> parse_cpu_list(const std::string& text) {
  std::vector<std::int32_t> out;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    long first = 0, last = 0;
    char* end = nullptr;
    first = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str() || first < 0) continue;
    last = first;
    if (*end == '-') {
      const char* second = end + 1;
      last = std::strtol(second, &end, 10);
      if (end == second || last < first) continue;
    }
    // Bounded so that a corrupt range cannot make a huge list.
    if (last - first > 65536) continue;
    for (long id = first; id <= last; ++id) out.push_back(static_cast<std::int32_t>(id));
  }
  return out;
}

std::vector<std::int32_t> allowed_only(const std::vector<std::int32_t>& list,
                                       const std::set<std::int32_t>& allowed) {
  std::vector<std::int32_t> out;
  for (std::int32_t id : list) {
    if (allowed.count(id)) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::int32_t> parse_sysfs_cpu_list(const std::string& text) { return parse_cpu_list(text); }

std::vector<processor_relation> read_processor_relations(
    const char* cpu_root, const std::vector<std::int32_t>& allowed_processors) {
  const std::string root(cpu_root);
  std::string line;
  std::vector<std::int32_t> online;
  if (read_line(root + "/online", line)) online = parse_cpu_list(line);
  std::set<std::int32_t> allowed;
  for (std::int32_t id : online) {
    if (allowed_processors.empty() ||
        std::find(allowed_processors.begin(), allowed_processors.end(), id) != allowed_processors.end()) {
      allowed.insert(id);
    }
  }

  struct core_record {
    std::vector<std::int32_t> processors;
  };
  // package id -> cores keyed by their first processor; level-2 caches keyed by their first processor.
  std::map<long, std::map<std::int32_t, core_record>> packages;
  std::map<std::int32_t, std::vector<std::int32_t>> caches_by_first;
  for (std::int32_t id : allowed) {
    const std::string cpu = root + "/cpu" + std::to_string(id);
    long package = 0;
    if (read_line(cpu + "/topology/physical_package_id", line))
      package = std::strtol(line.c_str(), nullptr, 10);
    std::vector<std::int32_t> siblings;
    if (read_line(cpu + "/topology/core_cpus_list", line) ||
        read_line(cpu + "/topology/thread_siblings_list", line)) {
      siblings = allowed_only(parse_cpu_list(line), allowed);
    }
    if (siblings.empty()) siblings = {id};
    packages[package][siblings.front()].processors = siblings;
    for (int index = 0; index < 16; ++index) {
      const std::string cache = cpu + "/cache/index" + std::to_string(index);
      if (!read_line(cache + "/level", line)) break;
      if (std::strtol(line.c_str(), nullptr, 10) != 2) continue;
      if (read_line(cache + "/type", line) && line == "Instruction") continue;
      if (!read_line(cache + "/shared_cpu_list", line)) continue;
      std::vector<std::int32_t> shared = allowed_only(parse_cpu_list(line), allowed);
      if (!shared.empty()) caches_by_first[shared.front()] = shared;
    }
  }

  std::vector<processor_relation> relations;
  for (const auto& [package, cores] : packages) {
    relations.push_back({processor_relation_kind::package, 0, {}});
    for (const auto& [first, core] : cores) {
      relations.push_back({processor_relation_kind::core, 0, core.processors});
      // A level-2 record follows the core of its first processor, so that a cluster's later cores
      // are typed by the pending range as they arrive.
      for (std::int32_t id : core.processors) {
        auto it = caches_by_first.find(id);
        if (it != caches_by_first.end()) relations.push_back({processor_relation_kind::cache, 2, it->second});
      }
    }
  }
  return relations;
}

std::vector<processor_relation> read_processor_relations(const char* cpu_root) {
  return read_processor_relations(cpu_root, process_affinity_processors());
}

}  // namespace inferium::host
