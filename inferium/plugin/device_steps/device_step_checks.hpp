#pragma once
// Small tests the device rewrite steps make on a matched subgraph before their first change.

#include <cstdint>
#include <initializer_list>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

// True when the value's shape (rank and every dimension) is static.
bool has_static_shape(const graph::output_port& value);

// True when the node is a gather of rows: a gather whose axis input is a constant 0 (or the
// negative form of it) and whose batch count is 0.
bool gathers_leading_rows(const graph::node_base* node);

// The output that input i of the node reads, in mutable form.
graph::output_port input_value(const graph::node_base& node, std::uint64_t i);

// True when every listed value is read by exactly one input.
bool each_read_once(std::initializer_list<graph::output_port> values);

}  // namespace inferium::transformations
