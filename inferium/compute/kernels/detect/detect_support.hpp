#pragma once
// Helpers shared by the detection kernels: reading and writing f32 or f16 tensors as float values,
// integer inputs as int64 values, and the bilinear sample of one feature-map plane that the
// region-pooling kernels share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"

namespace inferium::compute::detect {

// Whether the kernels of this folder compute in the type: f32, or f16 widened to f32 on reading and
// rounded back on writing.
inline bool is_float_type(core::element_type type) {
  return type == core::element_type_f32 || type == core::element_type_f16;
}

// The values of an f32 or f16 tensor as floats.
inline std::vector<float> float_values(const core::tensor_handle& t) {
  const core::element_type type = core::tensor_handle_element_type(t);
  const std::uint64_t n = core::tensor_handle_element_count(t);
  std::vector<float> v(n);
  if (type == core::element_type_f32) {
    const float* p = core::tensor_handle_data_as<const float>(t, type);
    for (std::uint64_t i = 0; i < n; ++i) v[i] = p[i];
  } else if (type == core::element_type_f16) {
    const std::uint16_t* p = core::tensor_handle_data_as<const std::uint16_t>(t, type);
    for (std::uint64_t i = 0; i < n; ++i) v[i] = core::f16_to_f32(p[i]);
  } else {
    INFERIUM_THROW("a detection kernel reads f32 or f16 values, not ", type);
  }
  return v;
}

// Writes the values into an f32 or f16 tensor holding as many elements.
inline void store_floats(const core::tensor_handle& t, const std::vector<float>& v) {
  const core::element_type type = core::tensor_handle_element_type(t);
  INFERIUM_CHECK(core::tensor_handle_element_count(t) == v.size(), "a detection kernel writes ", v.size(),
                 " values into a tensor of ", core::tensor_handle_element_count(t));
  if (type == core::element_type_f32) {
    float* p = core::tensor_handle_data_as<float>(t, type);
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  } else if (type == core::element_type_f16) {
    std::uint16_t* p = core::tensor_handle_data_as<std::uint16_t>(t, type);
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = core::f32_to_f16(v[i]);
  } else {
    INFERIUM_THROW("a detection kernel writes f32 or f16 values, not ", type);
  }
}

// Writes int64 values into an i32 or i64 tensor holding as many elements.
inline void store_integers(const core::tensor_handle& t, const std::vector<std::int64_t>& v) {
  const core::element_type type = core::tensor_handle_element_type(t);
  INFERIUM_CHECK(core::tensor_handle_element_count(t) == v.size(), "a detection kernel writes ", v.size(),
                 " indices into a tensor of ", core::tensor_handle_element_count(t));
  if (type == core::element_type_i64) {
    std::int64_t* p = core::tensor_handle_data_as<std::int64_t>(t, type);
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  } else if (type == core::element_type_i32) {
    std::int32_t* p = core::tensor_handle_data_as<std::int32_t>(t, type);
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = static_cast<std::int32_t>(v[i]);
  } else {
    INFERIUM_THROW("a detection kernel writes i32 or i64 indices, not ", type);
  }
}

inline bool is_index_type(core::element_type type) {
  return type == core::element_type_i32 || type == core::element_type_i64;
}

// The bilinear sample of a [height, width] plane at (y, x) with the border rule of box-aligned
// pooling: a point more than one cell outside the plane samples 0; a point within one cell of an
// edge is moved onto the edge.
inline float bilinear_sample(const float* plane, std::int64_t height, std::int64_t width, float y, float x) {
  if (y < -1.0f || y > static_cast<float>(height) || x < -1.0f || x > static_cast<float>(width)) return 0.0f;
  y = std::max(y, 0.0f);
  x = std::max(x, 0.0f);
  auto y_low = static_cast<std::int64_t>(y), x_low = static_cast<std::int64_t>(x);
  std::int64_t y_high = 0, x_high = 0;
  if (y_low >= height - 1) {
    y_low = y_high = height - 1;
    y = static_cast<float>(y_low);
  } else {
    y_high = y_low + 1;
  }
  if (x_low >= width - 1) {
    x_low = x_high = width - 1;
    x = static_cast<float>(x_low);
  } else {
    x_high = x_low + 1;
  }
  const float ly = y - static_cast<float>(y_low), lx = x - static_cast<float>(x_low);
  const float hy = 1.0f - ly, hx = 1.0f - lx;
  return hy * hx * plane[y_low * width + x_low] + hy * lx * plane[y_low * width + x_high] +
         ly * hx * plane[y_high * width + x_low] + ly * lx * plane[y_high * width + x_high];
}

}  // namespace inferium::compute::detect
