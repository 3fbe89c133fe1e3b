#pragma once
// Per-axis window arithmetic that the pooling operations share: the last step that turns the
// rounded number of window steps into a number of windows.

#include <cstdint>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"

namespace inferium::ops {

// The dimension plus the static length 1 (the window at the start of the axis).
INFERIUM_API core::dimension dimension_plus_one(const core::dimension& d);

// The ceiling-with-drop rounding: q is the already rounded-up number of steps, s the stride, x the
// unpadded input dimension and b the begin padding. Each bound gains the last window only when
// that window starts inside the input or its begin padding (q * s <= x + b - 1, in exact
// arithmetic); a static x gives a static result, an unbounded x an unbounded upper bound.
INFERIUM_API core::dimension pool_ceil_keep_last_window(const core::dimension& q, std::uint64_t s,
                                                        const core::dimension& x, std::uint64_t b);

}  // namespace inferium::ops
