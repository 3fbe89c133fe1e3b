#pragma once
// Builders of synthetic processor relation lists for the topology, assignment and configuration tests.

#include <vector>

#include "inferium/host/topology/cpu_topology.hpp"

namespace inferium::host {}
namespace inferium::testing {
using namespace inferium::host;

inline processor_relation package() { return {processor_relation_kind::package, 0, {}}; }
inline processor_relation core(std::vector<std::int32_t> ids) {
  return {processor_relation_kind::core, 0, ids};
}
inline processor_relation l2(std::vector<std::int32_t> ids) {
  return {processor_relation_kind::cache, 2, ids};
}
inline processor_relation l3(std::vector<std::int32_t> ids) {
  return {processor_relation_kind::cache, 3, ids};
}

// One package of `cores` SMT cores numbered from `first`, each core with its own level-2 cache.
inline void add_smt_package(std::vector<processor_relation>& out, int first, int cores) {
  out.push_back(package());
  for (int c = 0; c < cores; ++c) {
    out.push_back(core({first + 2 * c, first + 2 * c + 1}));
    out.push_back(l2({first + 2 * c, first + 2 * c + 1}));
  }
}

// Single-thread main cores numbered from `first`, each followed by its own level-2 cache.
inline void add_main_cores(std::vector<processor_relation>& out, int first, int cores) {
  for (int c = 0; c < cores; ++c) {
    out.push_back(core({first + c}));
    out.push_back(l2({first + c}));
  }
}

// Clusters of four efficient cores numbered from `first`; each cluster's cache follows its cores.
inline void add_efficient_clusters(std::vector<processor_relation>& out, int first, int clusters) {
  for (int k = 0; k < clusters; ++k) {
    const int base = first + 4 * k;
    for (int c = 0; c < 4; ++c) out.push_back(core({base + c}));
    out.push_back(l2({base, base + 1, base + 2, base + 3}));
  }
}

// One socket with `smt_cores` SMT cores.
inline std::vector<processor_relation> smt_machine(int smt_cores) {
  std::vector<processor_relation> out;
  add_smt_package(out, 0, smt_cores);
  return out;
}

// One socket with `main` single-thread main cores followed by `clusters` efficient clusters.
inline std::vector<processor_relation> hybrid_machine(int main, int clusters) {
  std::vector<processor_relation> out{package()};
  add_main_cores(out, 0, main);
  add_efficient_clusters(out, main, clusters);
  return out;
}

// `sockets` packages of `cores` single-thread main cores each.
inline std::vector<processor_relation> multi_socket_machine(int sockets, int cores) {
  std::vector<processor_relation> out;
  for (int s = 0; s < sockets; ++s) {
    out.push_back(package());
    add_main_cores(out, s * cores, cores);
  }
  return out;
}

}  // namespace inferium::testing
