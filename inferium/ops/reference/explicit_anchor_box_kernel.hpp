#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::ops {

// Attributes of explicit-size anchor boxes: one box per listed width and height at every position.
struct INFERIUM_API explicit_anchor_box_attributes {
  std::vector<float> box_widths;
  std::vector<float> box_heights;
  bool clip = true;
  float step_x = 0.0f;
  float step_y = 0.0f;
  float step = 0.0f;
  float offset = 0.0f;
  std::vector<float> variances;
};

// Writes the boxes (row 0) and variances (row 1) of an H x W layer over an IH x IW image into
// `output` of shape [2, N1]. `layer` and `image` hold at least two values each (counts given);
// N1 must be 4 * H * W * |box_widths| and the output must hold 2 * N1 floats, and the variance count
// must be 0, 1 or 4: anything else is refused before a value is written.
template <typename T>
INFERIUM_API void explicit_anchor_box_kernel(const T* layer, std::size_t layer_count, const T* image,
                                             std::size_t image_count, float* output, std::size_t output_count,
                                             const std::vector<std::int64_t>& output_dims,
                                             const explicit_anchor_box_attributes& attributes);

}  // namespace inferium::ops
