#pragma once
// Sampling of a [N, C, H, W] data tensor at the normalised positions of a [N, Ho, Wo, 2] grid
// (column first, row second; -1 and 1 are the two ends of an axis), giving [N, C, Ho, Wo].

#include <cstdint>

#include "inferium/core/export.hpp"

namespace inferium::ops {

enum class grid_interpolation_mode : std::int32_t {
  bilinear_sampling = 0,
  bicubic_sampling = 1,
  nearest_sampling = 2
};

enum class grid_out_of_range_mode : std::int32_t { zero_fill = 0, edge_clamp = 1, mirror_reflection = 2 };

struct INFERIUM_API grid_sampling_settings {
  bool corner_aligned = false;
  grid_interpolation_mode interpolation = grid_interpolation_mode::bilinear_sampling;
  grid_out_of_range_mode out_of_range_mode = grid_out_of_range_mode::zero_fill;
};

// The free parameter of the cubic convolution weights used by bicubic sampling.
inline constexpr float grid_bicubic_parameter = -0.75f;

// Lengths of the two tensors; the grid's batch equals the data's and its last length is 2.
struct INFERIUM_API grid_sampling_extents {
  std::int64_t n = 0, c = 0, h = 0, w = 0;  // data
  std::int64_t out_h = 0, out_w = 0;        // grid rows and columns
};

// Writes n * c * out_h * out_w values into out. Runs under round-to-nearest and restores the
// caller's rounding mode. A non-finite grid value counts as a position far outside the data
// (NaN below the first element, infinities beyond the matching end), so no float-to-integer
// conversion is ever out of range. Negative lengths, a zero-sized data plane with a non-empty
// output, or null buffers with non-zero counts are check failures.
INFERIUM_API void grid_sampling_kernel(const float* data, const float* grid, float* out,
                                       const grid_sampling_extents& extents,
                                       const grid_sampling_settings& settings);

}  // namespace inferium::ops
