#pragma once
// The marker that keeps an output's value bounds and symbols when its node is validated again:
// present in the output descriptor's runtime attributes under the text of its record, with an empty
// value. Whole-model steps mark outputs, run, then clear every marker of the model.

#include <memory>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::graph {

struct skip_invalidation_attribute {
  // The record whose text is the marker's key; the descriptors' invalidation tests the same key.
  static const core::type_info_record& type_info();
};

// Puts the marker on the port's descriptor; an existing entry's value becomes empty.
void mark_skip_invalidation(const graph::output_port& port);
bool has_skip_invalidation(const graph::tensor_descriptor& descriptor);
// For a marked descriptor: gives every element without a value symbol a fresh symbol of its own
// (the whole list when there is none and the shape is static); nothing otherwise.
void ensure_value_symbols(graph::tensor_descriptor& descriptor);
}  // namespace inferium::graph
