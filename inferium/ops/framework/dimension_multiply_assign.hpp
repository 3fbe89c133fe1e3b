#pragma once
// In-place product of two dimensions, for channel rules such as groups x channels per group.

#include "inferium/core/dimension.hpp"

namespace inferium::ops {

// d := d x other as intervals (saturating at unbounded, 0 times anything 0). When other is
// exactly 1, d keeps its interval and symbol; when d is exactly 1 it becomes a copy of other with
// its symbol; otherwise the product has no symbol. Returns d.
core::dimension& dimension_multiply_assign(core::dimension& d, const core::dimension& other);

}  // namespace inferium::ops
