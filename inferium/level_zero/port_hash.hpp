#pragma once
// The key under which a request caches where a model port sits in its input or output list: the
// node's address and the output index, each hashed with 64-bit FNV-1a over its eight bytes (least
// significant first), then combined in that order.

#include <cstdint>

#include "inferium/core/hashing.hpp"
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

}  // namespace inferium::level_zero
