#pragma once
// Small accessors shared by shape inference, bound evaluation and rewrite steps.

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::ops {

// A new list sharing the descriptor's value symbols, element by element; empty when it has none.
std::vector<core::symbol_ref> descriptor_shared_list_copy(const graph::tensor_descriptor& descriptor);

}  // namespace inferium::ops
