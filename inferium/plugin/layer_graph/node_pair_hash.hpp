#pragma once
// The key of the connection-port map of a grouping run: a (producer, consumer) pair of model
// nodes, hashed by the two addresses.

#include <cstdint>
#include <memory>
#include <utility>

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/layer_graph/pass_graph.hpp"

namespace inferium::transformations {

using node_pair_key = std::pair<std::shared_ptr<graph::node_base>, std::shared_ptr<graph::node_base>>;

// (h1 + 0x9e3779b9) XOR (h2 + 0x9e3779b9), h1 and h2 the FNV-1a hashes of the two addresses.
inline std::uint64_t node_pair_hash_value(const node_pair_key& key) {
  const std::uint64_t h1 = address_hash(key.first.get());
  const std::uint64_t h2 = address_hash(key.second.get());
  return (h1 + 0x9e3779b9ULL) ^ (h2 + 0x9e3779b9ULL);
}

struct node_pair_hash {
  std::size_t operator()(const node_pair_key& key) const {
    return static_cast<std::size_t>(node_pair_hash_value(key));
  }
};

}  // namespace inferium::transformations
