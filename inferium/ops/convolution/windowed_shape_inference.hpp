#pragma once
// Output shapes of convolution-like windowed operations over dimension intervals: the spatial-axis
// count, the attribute and input-shape checks, paddings derived from the padding mode (forward and
// transposed), the output dimensions and the whole-shape rules of the forward and the transposed
// convolution. Unknown and bounded sizes flow through: an unbounded upper bound stays unbounded
// and an input of unknown rank gives fully dynamic spatial sizes.

#include <cstdint>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"

namespace inferium::ops {

// Dimension helpers. `divisor` must be positive (a check failure otherwise).
// Each bound v becomes 0 for v = 0, else (v - 1) / divisor + 1; an unbounded top stays unbounded.
INFERIUM_API core::dimension dimension_ceil_divide(const core::dimension& d, std::int64_t divisor);
// Each bound v becomes v / divisor; an unbounded top stays unbounded.
INFERIUM_API core::dimension dimension_floor_divide(const core::dimension& d, std::int64_t divisor);
// (d - 1) * dilation + 1 in interval arithmetic.
INFERIUM_API core::dimension dimension_dilated_window(const core::dimension& d, std::uint64_t dilation);
// d + offset where a bound that would become negative (or overflow) is unknown: an unknown upper
// bound means unbounded, an unknown lower bound 0. Offset 0 returns d with its symbol.
INFERIUM_API core::dimension dimension_add_padding(const core::dimension& d, std::int64_t offset);
// Appends d; a shape of unknown rank becomes the shape [d].
INFERIUM_API void partial_shape_push_dimension(core::partial_shape& shape, const core::dimension& d);

// Data rank - 2 when static, else filter rank - `non_spatial_filter_dims` when static, else -1.
INFERIUM_API std::int64_t spatial_axis_count_from_shapes(const core::partial_shape& data,
                                                         const core::partial_shape& filter,
                                                         std::int64_t non_spatial_filter_dims);
// Length of the first non-empty list among strides, dilations, begin and end paddings; -1 when
// all are empty.
INFERIUM_API std::int64_t spatial_axis_count_from_attributes(const windowed_op_base& op);
// The cached count, else the count from the shapes, else the rank of a requested output shape of
// static non-zero rank, else the count from the attributes. Fewer than two shapes fail.
INFERIUM_API std::int64_t transposed_spatial_axis_count(const windowed_op_base& op,
                                                        const std::vector<core::partial_shape>& shapes,
                                                        const core::partial_shape& requested);

// Checks; each failure is a check failure naming the node.
// The data rank must be compatible with 3, 4 or 5.
INFERIUM_API void windowed_data_rank_check(const windowed_op_base& op, const core::partial_shape& data);
// Static data and filter ranks must both be n + 2 (the spatial axes are the last n of each).
INFERIUM_API void windowed_input_ranks_check(const windowed_op_base& op, std::int64_t n,
                                             const core::partial_shape& data,
                                             const core::partial_shape& filter);
// Static data and filter ranks of at least 2 (batch and channels), checked before a spatial-axis
// count is taken from them.
INFERIUM_API void windowed_minimum_ranks_check(const windowed_op_base& op, const core::partial_shape& data,
                                               const core::partial_shape& filter);
// Ranks compatible; with both static, data dimension 1 compatible with filter dimension 1.
INFERIUM_API void convolution_input_shapes_check(const windowed_op_base& op,
                                                 const core::partial_shape& filter,
                                                 const core::partial_shape& data);
// The same with filter dimension 0.
INFERIUM_API void transposed_input_shapes_check(const windowed_op_base& op, const core::partial_shape& filter,
                                                const core::partial_shape& data);
// In order: n strides, n dilations, n begin paddings and as many end paddings, no zero stride, no
// zero dilation.
INFERIUM_API void windowed_attribute_sizes_check(const windowed_op_base& op, std::int64_t n,
                                                 const padding_list& padding_begin,
                                                 const padding_list& padding_end);

// Empty strides (and independently empty dilations) become n ones.
INFERIUM_API void windowed_default_unit_strides(windowed_op_base& op, std::int64_t n);
// Each empty list becomes n zeros.
INFERIUM_API void default_zero_paddings(std::int64_t n, padding_list& padding_begin,
                                        padding_list& padding_end);

// Rewrites the two lists (one entry per spatial axis) from the padding mode: 0 copies the
// attributes, 3 zeros, 1 and 2 derive paddings for an output of ceil(input / stride) when the
// sizes are static (forward: mode 1 puts the larger half of an odd total first, mode 2 last).
INFERIUM_API void windowed_auto_padding_compute(const windowed_op_base& op, const core::partial_shape& data,
                                                const core::partial_shape& filter,
                                                padding_list& padding_begin, padding_list& padding_end);
// The transposed form: modes 1 and 2 derive paddings from a requested output size (mode 1 puts
// the larger half last, mode 2 first); without a requested size modes 1 to 3 give zeros.
INFERIUM_API void transposed_auto_padding_compute(const windowed_transposed_base& op,
                                                  const std::vector<core::partial_shape>& shapes,
                                                  const core::partial_shape& requested,
                                                  padding_list& padding_begin, padding_list& padding_end);

// Appends one output dimension per spatial axis (the length of `strides`).
INFERIUM_API void windowed_output_dimension_infer(const windowed_op_base& op, const core::partial_shape& data,
                                                  const core::partial_shape& filter,
                                                  const padding_list& padding_begin,
                                                  const padding_list& padding_end,
                                                  core::partial_shape& output);
INFERIUM_API void transposed_output_dimension_infer(
    const windowed_transposed_base& op, const core::partial_shape& data, const core::partial_shape& filter,
    const padding_list& padding_begin, const padding_list& padding_end, core::partial_shape& output);

// The accepted values of the requested output sizes of the transposed convolution.
inline constexpr value_range requested_output_size_range = non_negative_value_range;

// The output shapes (exactly one) of the forward and the transposed convolution. The padding
// lists are filled (empty ones with zeros) and rewritten in the derived modes.
INFERIUM_API std::vector<core::partial_shape> convolution_shape_infer(
    const windowed_op_base& op, const std::vector<core::partial_shape>& shapes, padding_list& padding_begin,
    padding_list& padding_end);
INFERIUM_API std::vector<core::partial_shape> transposed_convolution_shape_infer(
    const windowed_transposed_base& op, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end, const tensor_accessor& accessor);

// Stores n when the ranks of shapes 0 and 1 are both static.
INFERIUM_API void cache_spatial_axis_count(windowed_op_base& op, std::int64_t n,
                                           const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
