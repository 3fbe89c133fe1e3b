#pragma once
// The key under which a request caches where a model port sits in its input or output list: the
// node's address and the output index, each hashed with 64-bit FNV-1a over its eight bytes (least
// significant first), then combined in that order.

#include <cstdint>

#include "inferium/core/hashing.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::level_zero {

enum class port_kind : uint32_t { not_found = 0, input = 1, output = 2 };

struct port_lookup_result {
  uint64_t index = 0;
  port_kind kind = port_kind::not_found;
};

inline uint64_t fnv1a_64_of_u64(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return core::fnv1a_64(bytes, sizeof bytes);
}

template <typename Port>
uint64_t port_hash(const Port& port) {
  const uint64_t node = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(port.node()));
  return core::hash_combine_values({fnv1a_64_of_u64(node), fnv1a_64_of_u64(port.index())});
}

// True for the same node, or for two nodes that agree in output and input counts, type and given
// name (a model compiled from a copy of the user's graph still finds the user's ports).
inline bool ports_denote_same_node(const graph::node_base* a, const graph::node_base* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->output_count() == b->output_count() && a->input_count() == b->input_count() &&
         core::type_info_record_equal(a->node_type_info(), b->node_type_info()) &&
         a->given_name() == b->given_name();
}

}  // namespace inferium::level_zero
