#pragma once
// Whether a scored box-suppression node's soft-suppression parameter (input 5) is the constant 0,
// which makes the suppression the plain hard form.

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// False with fewer than six inputs or when input 5 does not read a constant; otherwise whether the
// constant's first value, as a 32-bit float, equals 0 (-0 too; NaN gives false). A constant
// without values is a std::out_of_range error.
INFERIUM_API bool soft_suppression_sigma_is_constant_zero(const graph::node_base& node);

}  // namespace inferium::ops
