#pragma once
// Whether two values or two dimensions are known to be equal from the symbols the graph holds:
// value-symbol lists (one symbol per element of a small integer value) and dimension symbols. None
// of these changes the graph.

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::transformations {

// False when the lengths differ or b is empty; otherwise every pair of entries is in one symbol
// class (an empty entry matches nothing).
bool value_symbols_equal(const std::vector<core::symbol_ref>& a, const std::vector<core::symbol_ref>& b);
// `out` becomes a copy of the port's value-symbol list, worked out first for a small static integer
// value that has none yet (through its bounds); true when it is not empty.
bool output_value_symbols(const graph::output_port& port, std::vector<core::symbol_ref>& out);
// A static d1 with the same interval as d2, or both dimensions' symbols in one class.
bool dimensions_known_equal(const core::dimension& d1, const core::dimension& d2);
// False, `out` untouched, for a dynamic rank; otherwise one entry per dimension: empty for a static
// dimension, the dimension's symbol (possibly empty) for another.
bool partial_shape_dimension_symbols(const core::partial_shape& shape, std::vector<core::symbol_ref>& out);

}  // namespace inferium::transformations
