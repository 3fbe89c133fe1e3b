#pragma once
// Output shapes of pooling operations over dimension intervals: the attribute checks against the
// data shape, the effective paddings of each padding mode and the pooled spatial sizes for the
// three rounding types. Data is [batch, channels, spatial...] with one to three spatial axes; the
// number of window sizes fixes the number of spatial axes. Every failure is a check failure
// naming the node.

#include <cstdint>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/window_modes.hpp"

namespace inferium::ops {

using pool_size_list = std::vector<std::uint64_t>;

// The pooling attributes one shape inference reads (borrowed from the node).
struct INFERIUM_API pool_window_attributes {
  const pool_size_list& kernel;
  const pool_size_list& strides;
  const pool_size_list& pads_begin;
  const pool_size_list& pads_end;
  padding_mode mode;
  pool_rounding_type rounding;
};

// An empty list becomes k ones; a non-empty list is left alone.
INFERIUM_API void default_unit_dilations(pool_size_list& dilations, std::size_t k);

// (kernel - 1) * dilation + 1; a kernel of 0 gives the largest unsigned value (no usable window).
// A product that does not fit in 64 bits is a check failure naming the node and the axis.
INFERIUM_API std::uint64_t pool_dilated_window(const graph::node_base& node, std::uint64_t kernel,
                                               std::uint64_t dilation, std::size_t axis);

// In order: the data rank compatible with 3, 4 or 5; k strides; k dilations; a static rank of
// k + 2; no zero stride (and none beyond the signed 64-bit range); no zero dilation.
INFERIUM_API void pool_attributes_validate(const graph::node_base& node,
                                           const pool_window_attributes& attributes,
                                           const core::partial_shape& input, const pool_size_list& dilations);
// The same, then the rounding type that drops the last window is rejected.
INFERIUM_API void pool_attributes_validate_strict(const graph::node_base& node,
                                                  const pool_window_attributes& attributes,
                                                  const core::partial_shape& input,
                                                  const pool_size_list& dilations);

// Writes the effective paddings into the two lists (sized to k): modes 1 and 2 derive them from
// static spatial sizes (mode 1 puts the larger half of an odd total first, mode 2 last; a dynamic
// axis gets 0/0), mode 3 gives zeros, mode 0 copies the attributes; otherwise the lists stay.
INFERIUM_API void pool_auto_padding_compute(const graph::node_base& node,
                                            const pool_window_attributes& attributes,
                                            const core::partial_shape& input, const pool_size_list& dilations,
                                            pool_size_list& pads_begin, pool_size_list& pads_end);

// Appends one pooled dimension per spatial axis of a static-rank input.
INFERIUM_API void pool_spatial_output_dims(const graph::node_base& node,
                                           const pool_window_attributes& attributes,
                                           const core::partial_shape& input, const pool_size_list& pads_begin,
                                           const pool_size_list& pads_end, const pool_size_list& dilations,
                                           core::partial_shape& output);
// The whole output shape: k + 2 fully dynamic dimensions for an input of dynamic rank; else the
// batch and channel dimensions (a static one must be above 0) and the pooled spatial dimensions.
INFERIUM_API core::partial_shape pool_output_shape_infer(
    const graph::node_base& node, const pool_window_attributes& attributes, const core::partial_shape& input,
    const pool_size_list& pads_begin, const pool_size_list& pads_end, const pool_size_list& dilations);

// The steps every pooling entry point shares after it picked its dilations: the padding lists
// sized to k (empty ones filled with zeros, other sizes rejected), the attribute checks (strict
// or not), the effective paddings and the output shape.
INFERIUM_API core::partial_shape pool_shape_infer_steps(
    const graph::node_base& node, const pool_window_attributes& attributes, const core::partial_shape& input,
    const pool_size_list& dilations, pool_size_list& pads_begin, pool_size_list& pads_end, bool strict);

}  // namespace inferium::ops
