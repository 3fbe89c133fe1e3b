#pragma once
// Whether a port's tensor names include every wanted name (how requests find their ports by name).

#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::graph {

inline bool tensor_names_cover(const tensor_name_set& wanted, const tensor_name_set& offered) {
  for (const auto& name : wanted) {
    if (offered.count(name) == 0) return false;
  }
  return true;
}

}  // namespace inferium::graph
