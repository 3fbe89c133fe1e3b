#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::ops {

// Attributes of anchor-box generation (both forms of the operation share them).
struct INFERIUM_API anchor_box_attributes {
  std::vector<float> min_sizes;
  std::vector<float> max_sizes;
  std::vector<float> aspect_ratios;
  std::vector<float> densities;
  std::vector<float> fixed_ratios;
  std::vector<float> fixed_sizes;
  bool clip = false;
  bool flip = false;
  float step = 0.0f;
  float offset = 0.0f;
  std::vector<float> variances;
  bool per_size_ratio_boxes = true;
  bool max_box_before_ratio_boxes = true;
};

// Ascending ratios without duplicates (compared at a fixed precision), always holding 1.
INFERIUM_API std::vector<float> normalized_aspect_ratios(const std::vector<float>& aspect_ratios, bool flip);

// Boxes generated at every grid position. A density that is not finite or not below 2^31 in
// magnitude, a count that overflows, or a count below 1 is a check failure.
INFERIUM_API std::int64_t anchor_box_count(const anchor_box_attributes& attributes);

// The length of each output row, 4 * H * W * anchor_box_count(attributes), for the H x W layer
// that the first two of the `layer_count` values give: the output's shape is [2, that length].
// Fewer than two values, a negative size or sizes too large are check failures.
template <typename T>
INFERIUM_API std::int64_t anchor_box_row_length(const T* layer, std::size_t layer_count,
                                                const anchor_box_attributes& attributes);

// Writes the boxes (row 0) and variances (row 1) of an H x W layer over an IH x IW image.
// `layer` and `image` hold `layer_count` and `image_count` values (at least two each; the first
// two are read); `output` holds `output_count` floats; `output_dims` is the output's shape, which
// must be [2, 4 * H * W * anchor_box_count(attributes)]. Attribute combinations that would produce
// a different number of boxes per position are rejected before anything is written past the output.
template <typename T>
INFERIUM_API void anchor_box_kernel(const T* layer, std::size_t layer_count, const T* image,
                                    std::size_t image_count, float* output, std::size_t output_count,
                                    const std::vector<std::int64_t>& output_dims,
                                    const anchor_box_attributes& attributes);

}  // namespace inferium::ops
