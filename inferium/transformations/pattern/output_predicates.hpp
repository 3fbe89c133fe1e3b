#pragma once
// Tests on a graph value (an output port) that rewrite steps attach to pattern nodes: counts of
// readers, static ranks and dimensions, element types, and conjunctions of such tests.

#include <cstdint>
#include <functional>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

using output_predicate = std::function<bool(const graph::output_port&)>;
using node_predicate = std::function<bool(const graph::node_ptr&)>;

// True for every output: the predicate that an empty predicate of a pattern node becomes.
bool always_true_output_predicate(const graph::output_port& output);

// An empty node predicate gives the always-true predicate; otherwise the node predicate applied
// to the output's node.
output_predicate predicate_or_always_true(node_predicate predicate);

// Exactly `count` input ports read the output (a node reading it twice counts twice).
output_predicate output_predicate_with_value(std::uint64_t count);
// More than `count` input ports read the output.
output_predicate output_predicate_consumers_above(std::uint64_t count);
// The output's rank is static.
output_predicate output_predicate_fixed_a();
// The output's partial shape is static.
output_predicate output_predicate_fixed_b();
// The output's rank, as an interval, has the bounds of `rank` (symbols are not compared).
output_predicate output_predicate_with_object(const core::dimension& rank);
// The rank is static and above `index`, and dimension `index` is static.
output_predicate output_predicate_dimension_static(std::int64_t index);
// The rank is static and above every listed index, and every listed dimension is static.
output_predicate output_predicate_dimensions_static(std::vector<std::uint64_t> indices);
output_predicate output_predicate_element_type(core::element_type type);
output_predicate output_predicate_element_type_in(std::vector<core::element_type> types);
// Every listed predicate holds, tried in order up to the first that fails; an empty list holds.
// An empty predicate in the list is the standard bad-function-call error when it is reached.
output_predicate output_predicate_all(std::vector<output_predicate> predicates);

}  // namespace inferium::transformations
