#pragma once
// A 1x1 convolution between two transposes whose filter is decompressed from a 4- or 8-bit signed
// integer model input, converted and times a scale (a model input or constant of 16- or 32-bit
// float, converted or not): the weight and scale inputs are reshaped to two dimensions and the
// transpose-convolution-transpose chain becomes one matrix multiply over the untransposed data
// with the weights used transposed.
//
// The replacement is taken only where it computes the same values, tested before any change: the
// data before the first transpose and the result after the second have leading extents 1, the
// first transpose moves the data's last axis to the channels and the second moves the channels
// back while returning every other axis to its place, the convolution has unit strides and no
// padding, the filter and scale fit each other, and the decompression values are read by the
// chain alone (their shapes change). Dynamic shapes are left alone. The plan pointer is accepted
// for the common constructor form and not used.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class pointwise_convolution_to_matmul_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("pointwise_convolution_to_matmul_step")
  explicit pointwise_convolution_to_matmul_step(input_repack_plan* plan = nullptr);
};

}  // namespace inferium::transformations
