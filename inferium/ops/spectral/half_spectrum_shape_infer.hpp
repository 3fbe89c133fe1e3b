#pragma once
// The output shape of the forward transform of real data: the data shape with a last dimension of
// 2 appended (the pair of each complex value), and only n/2 + 1 of the n positions kept along the
// last listed axis (the rest mirror them). Inputs: 0 the data, 1 the axes, 2 optional signal sizes
// (one per axis, -1 keeping the input's length).

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// b / 2 + 1 for each bound b above 0; a bound of 0 and an unbounded upper bound stay. No symbol.
INFERIUM_API core::dimension half_spectrum_length(const core::dimension& d);

// One output shape; the accessor is asked for the axes and the signal sizes first, then their
// constant producers. Failures are check failures naming the node: an input count other than 2 or
// 3, the shared checks of the axis transforms, an empty axes list, a signal-size list whose length
// differs from the axes list, and a signal size below -1.
INFERIUM_API std::vector<core::partial_shape> half_spectrum_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
