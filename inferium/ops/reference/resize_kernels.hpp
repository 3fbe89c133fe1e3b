#pragma once
// Reference kernels of the resize operation: nearest copy, windowed linear (with antialias),
// corner-blend linear per batch and channel, cubic convolution, and the two separable modes.
// Each exists for signed and unsigned 8-bit integers and 32-bit floats; the integer instances
// compute in 32-bit float and differ only in how a result is stored.

#include <cstdint>
#include <vector>

#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "inferium/ops/reference/resize_coordinate_mapper.hpp"
#include "inferium/ops/resize/resize_attributes.hpp"

namespace inferium::ops {

struct resize_kernel_context {
  resize_attributes attributes;
  std::int32_t kernel_mode = 0;
  double cube_coefficient = resize_default_cubic_coefficient;
  std::vector<std::uint64_t> input_shape;
  std::vector<std::int64_t> axes;
  std::vector<std::uint64_t> output_shape;
  std::vector<float> scales;
  resize_coordinate_mapper mapper = resize_coordinate_mapper_default();
};

// Sets up a context from the attributes and runs resize_reference_kernel.
template <typename T>
void run_resize_reference(const T* source, const std::vector<std::uint64_t>& input_shape,
                          const std::vector<float>& scales, const std::vector<std::int64_t>& axes,
                          T* destination, const std::vector<std::uint64_t>& output_shape,
                          const resize_attributes& attributes);

// Fills the destination as the context's kernel mode says. The arguments are checked before
// anything is written: equal ranks, one scale per axis, axes that index the shape, positive
// finite scales, non-resized axes of equal lengths, and a non-empty input when the output is not
// empty (check failures). An unknown mode is a general error after the destination has been
// zero-filled.
template <typename T>
void resize_reference_kernel(resize_kernel_context& context, const T* source,
                             const std::vector<std::uint64_t>& input_shape, const std::vector<float>& scales,
                             const std::vector<std::int64_t>& axes, T* destination,
                             const std::vector<std::uint64_t>& output_shape);

template <typename T>
void resize_cubic_kernel(const resize_kernel_context& context, const T* source, T* destination);
template <typename T>
void resize_linear_window_kernel(const resize_kernel_context& context, const T* source, T* destination);
// Accepts the axes (0, 1) at rank 2, (0, 1, 2) at rank 3, and at rank 4 or more either every
// axis or every axis from 2 on; any other list is a general error before anything is written.
template <typename T>
void resize_linear_corner_kernel(const resize_kernel_context& context, const T* source, T* destination);

// Helpers over the mapper.
float apply_coordinate_transform(const resize_transform_function& transform, float x, float scale,
                                 float output_length, float input_length);
float resize_source_coordinate(const resize_coordinate_mapper& mapper, float x, std::size_t i);
std::vector<std::uint64_t> nearest_source_coordinate(const resize_coordinate_mapper& mapper,
                                                     const coordinate& c);
// Weights of the taps at offsets -1, 0, +1, +2 for the fraction t.
std::vector<float> cubic_weights(float t, float a);

struct linear_window_setup_result {
  bool antialias = false;
  float factor_product = 1.0f;
  std::vector<float> factors;
  std::vector<std::int64_t> radii;
  shape_lengths window_shape;
};
linear_window_setup_result linear_window_setup(const resize_coordinate_mapper& mapper);

struct linear_window_origin_result {
  std::vector<float> coordinates;
  std::vector<std::int64_t> rounded;
};
linear_window_origin_result linear_window_origin(const resize_coordinate_mapper& mapper, const coordinate& c);

struct linear_window_tap_result {
  bool inside = false;
  float weight = 0.0f;
  std::vector<std::int64_t> source;
};
linear_window_tap_result linear_window_tap(const resize_coordinate_mapper& mapper, const coordinate& c,
                                           const linear_window_origin_result& origin,
                                           const linear_window_setup_result& setup,
                                           const coordinate& position);

struct per_channel_linear_layout_result {
  std::uint64_t batch = 1;
  std::uint64_t channels = 1;
  std::uint64_t spatial_rank = 0;
  std::uint64_t input_count = 1;
  std::uint64_t output_count = 1;
  std::vector<std::uint64_t> input_strides;
  std::vector<std::uint64_t> output_strides;
  std::vector<std::uint64_t> input_lengths;
  std::vector<std::uint64_t> output_lengths;
};
per_channel_linear_layout_result per_channel_linear_layout(const resize_coordinate_mapper& mapper);

// 8-bit stores of a float result: truncation toward zero keeping the low 8 bits, and rounding half
// away from zero keeping the low 8 bits. NaN stores 0; values beyond the 32-bit range saturate
// there before the low bits are taken.
std::uint8_t resize_low_byte_truncated(float x);
std::uint8_t resize_low_byte_rounded(float x);

#define INFERIUM_RESIZE_KERNEL_EXTERN(T)                                                                  \
  extern template void run_resize_reference<T>(                                                           \
      const T*, const std::vector<std::uint64_t>&, const std::vector<float>&,                             \
      const std::vector<std::int64_t>&, T*, const std::vector<std::uint64_t>&, const resize_attributes&); \
  extern template void resize_reference_kernel<T>(                                                        \
      resize_kernel_context&, const T*, const std::vector<std::uint64_t>&, const std::vector<float>&,     \
      const std::vector<std::int64_t>&, T*, const std::vector<std::uint64_t>&);                           \
  extern template void resize_cubic_kernel<T>(const resize_kernel_context&, const T*, T*);                \
  extern template void resize_linear_window_kernel<T>(const resize_kernel_context&, const T*, T*);        \
  extern template void resize_linear_corner_kernel<T>(const resize_kernel_context&, const T*, T*);

INFERIUM_RESIZE_KERNEL_EXTERN(std::int8_t)
INFERIUM_RESIZE_KERNEL_EXTERN(std::uint8_t)
INFERIUM_RESIZE_KERNEL_EXTERN(float)

}  // namespace inferium::ops
