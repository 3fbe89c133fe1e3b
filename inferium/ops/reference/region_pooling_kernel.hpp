#pragma once
// Region pooling over boxes: every box of a list becomes a fixed grid of bins for each channel of
// a feature map [N, C, H, W]; a bin averages, or takes the largest of, bilinearly interpolated
// samples taken inside it. The 16-bit float forms round every intermediate result back to their
// own format, so they compute what a device working in that format computes.

#include <cstdint>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// Pooling modes are the values of `region_pooling_mode` (average, or maximum starting from 0);
// alignment modes those of `region_pooling_alignment` (ops/detection/region_pooling_ops.hpp):
// asymmetric, no offsets and a box extent of at least 1; half_pixel_nearest, offset -0.5 after
// scaling; half_pixel, offset 0.5 before and -0.5 after scaling.
struct INFERIUM_API region_pooling_settings {
  std::int32_t pooled_height = 0;
  std::int32_t pooled_width = 0;
  std::int32_t bin_sample_count = 0;
  float coordinate_scale = 0.0f;
  std::int32_t pooling_mode = 0;
  std::int32_t alignment_mode = 0;
};

// One box's sample points: four (row, column) corners and their weights per sample, laid out by
// bin row, bin column, sample row, sample column. Built once per box, read for every channel.
template <typename V>
struct INFERIUM_API region_sample_table {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> columns;
  std::vector<V> weights;
};

// The kernel over element code C (f32, bf16 or f16): `feature` [N, C, H, W], `boxes` [R, K] with
// K >= 4 (x1, y1, x2, y2 first), one batch index per box, `output` [R, C, pooled height, pooled
// width]. The shapes are checked against each other and every batch index against N (a feature
// map of one image serves every box) before anything is written; an unknown alignment mode is an
// error before any box is read.
template <core::element_code C>
INFERIUM_API void region_pooling_kernel(
    const core::element_type_t<C>* feature, const core::element_type_t<C>* boxes,
    const std::vector<std::int64_t>& batch_indices, core::element_type_t<C>* output,
    const core::static_shape& feature_shape, const core::static_shape& box_shape,
    const core::static_shape& output_shape, const region_pooling_settings& settings);

// The host-evaluation entry: input tensors (feature map, boxes, batch indices) and output 0, which
// already has its final shape. False, with the output untouched, for a feature map that is not
// f32, bf16 or f16.
INFERIUM_API bool region_pooling_run_kernel(const std::vector<core::tensor_handle>& inputs,
                                            core::tensor_handle& output,
                                            const region_pooling_settings& settings);

}  // namespace inferium::ops
