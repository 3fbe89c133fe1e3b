#pragma once
// Output shape of the average pooling operations: attribute checks, the paddings of the automatic
// padding modes, and the per-axis window arithmetic with its three rounding modes.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"

namespace inferium::ops {

// The one-element list of output shapes of `op` over its one input shape. Empty padding lists are
// filled with zeros first, then both are overwritten with the effective paddings (the operation
// passes its own lists, so validation updates its attributes). `accepts_ceil_trunc` is false for
// the first version, which refuses rounding mode 2. Check failures name the node.
INFERIUM_API std::vector<core::partial_shape> average_pool_output_shapes(
    const windowed_op_base_a& op, const std::vector<core::partial_shape>& shapes, size_list& begin_pads,
    size_list& end_pads, bool accepts_ceil_trunc);

// The checks on the input rank, the list lengths, the strides, the dilations and the window
// sizes (each at least 1, and a dilated window that fits 63 bits).
INFERIUM_API void pool_attribute_checks(const windowed_op_base_a& op, const core::partial_shape& input,
                                        const size_list& dilations, bool accepts_ceil_trunc);
// The effective paddings for the op's padding mode: derived from static input lengths for modes
// 1 and 2 (mode 1 gives the larger half to the beginning, mode 2 to the end; a dynamic length
// gives 0 and 0), zeros for mode 3, the op's own lists for mode 0.
INFERIUM_API void pool_resolve_auto_padding(const windowed_op_base_a& op, const core::partial_shape& input,
                                            const size_list& dilations, size_list& begin_pads,
                                            size_list& end_pads);
// Batch and channels copied (each dynamic or above 0), then one dimension per spatial axis; a
// dynamic input rank gives n + 2 dynamic dimensions.
INFERIUM_API core::partial_shape pool_output_shape(const windowed_op_base_a& op,
                                                   const core::partial_shape& input,
                                                   const size_list& begin_pads, const size_list& end_pads,
                                                   const size_list& dilations, bool accepts_ceil_trunc);

}  // namespace inferium::ops
