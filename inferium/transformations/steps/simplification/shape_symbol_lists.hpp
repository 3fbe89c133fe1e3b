#pragma once
// Dimension symbols of a whole shape as one list, and the equality of two such lists: how steps
// tell that two shapes are known to be the same without knowing their lengths.

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::transformations {

// False for a dynamic rank. Otherwise `out` holds one entry per dimension: empty for a static
// dimension, the dimension's symbol (possibly empty) otherwise.
bool shape_symbol_list(const core::partial_shape& shape, std::vector<core::symbol_ref>& out);
// Same non-zero length and every pair of entries in one equality class; an empty entry matches
// nothing.
bool symbol_lists_equal(const std::vector<core::symbol_ref>& a, const std::vector<core::symbol_ref>& b);

}  // namespace inferium::transformations
