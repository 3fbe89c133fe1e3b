/*
 * Hands callers a separate vector of the symbols a tensor descriptor holds.
 */
#include "inferium/ops/node_utilities.hpp"

namespace inferium::ops {

std::vector<core::symbol_ref> descriptor_shared_list_copy(const graph::tensor_descriptor& descriptor) {
  return descriptor.value_symbols();
}

}  // namespace inferium::ops
