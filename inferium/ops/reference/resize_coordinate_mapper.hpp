#pragma once
// The per-run record of a resize evaluation that maps output coordinates back to the source:
// a coordinate transform (output position to fractional source position) and, for the nearest
// mode, a rounding rule (fractional position to index), with the shapes, axes and scales of the
// run. Both rules are stateless callables chosen by the attributes' enumerations.

#include <cstdint>
#include <functional>
#include <vector>

#include "inferium/ops/resize/resize_attributes.hpp"

namespace inferium::ops {

// (x, downsampling) -> index.
using resize_rounding_function = std::function<std::int64_t(float, bool)>;
// (x, scale, output length, input length) -> source coordinate.
using resize_transform_function = std::function<float(float, float, float, float)>;

// A float turned into a signed 64-bit integer by truncation toward zero, with NaN giving 0 and
// values beyond the range saturating: the one float-to-integer conversion of the resize code,
// so that no input value reaches an undefined conversion.
std::int64_t resize_truncate_to_int64(double x);

// Value 1 to 4 select their rules; any other value (0 included) the rule of value 0.
resize_rounding_function resize_nearest_rounding_functor(std::int32_t value);
resize_transform_function resize_coordinate_transform_functor(std::int32_t value);

struct resize_coordinate_mapper {
  resize_rounding_function rounding;
  resize_transform_function transform;
  bool antialias = false;
  std::vector<std::uint64_t> input_shape;
  std::vector<std::int64_t> axes;
  std::vector<std::uint64_t> output_shape;
  std::vector<float> scales;
  // One per input axis: 1 for an axis that is not listed, its scale otherwise.
  std::vector<float> full_rank_scales;
};

// The callers guarantee one scale per axis and axes that index the input shape.
resize_coordinate_mapper resize_coordinate_mapper_build(const resize_attributes& attributes,
                                                        const std::vector<std::uint64_t>& input_shape,
                                                        const std::vector<std::int64_t>& axes,
                                                        const std::vector<std::uint64_t>& output_shape,
                                                        const std::vector<float>& scales);
// The rules of value 0, no antialias, empty lists.
resize_coordinate_mapper resize_coordinate_mapper_default();

}  // namespace inferium::ops
