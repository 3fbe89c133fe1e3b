#pragma once
// A squeeze-and-excitation block as one step: the mean of each channel of a feature map [N,C,H,W]
// over its plane, a 1x1 convolution of that pixel into fewer channels with its bias and an
// activation (relu, clamp, swish or none), a 1x1 convolution back into C channels with its bias,
// a gate (sigmoid, hsigmoid or hard_sigmoid), and the feature map times its channel's gate. The
// plan ran these as five steps or more, each a pass of the run's team over a few hundred values
// but the first and the last (the sigmoid alone on oneDNN's element-wise primitive); here the
// mean and the product by the gate read and write the feature map in the blocked layout of the
// convolutions around them (8 channels a block) when the plan keeps it so, the plain one else.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::dnnl_conv {

struct squeeze_excitation_work {
  std::int64_t batch = 1, channels = 0, height = 0, width = 0;
  std::int64_t squeezed = 0;             // channels of the first convolution's output
  const float* reduce_filter = nullptr;  // [squeezed, channels]
  std::vector<float> reduce_bias;        // one a squeezed channel, or empty
  // After the first convolution: min(max(x, low), high) (a relu, a clamp), x * sigmoid(x) when
  // `swish`, nothing when neither.
  enum class activation { none, bounds, swish };
  activation act = activation::none;
  float low = 0.0f, high = 0.0f;
  const float* expand_filter = nullptr;  // [channels, squeezed]
  std::vector<float> expand_bias;        // one a channel, or empty
  // sigmoid: 1 / (1 + e^-x); hsigmoid: min(max(x + 3, 0), 6) / 6; hard_sigmoid: max(0, min(1,
  // alpha x + beta)) in double precision, rounded to f32.
  enum class gate_kind { sigmoid, hsigmoid, hard_sigmoid };
  gate_kind gate = gate_kind::sigmoid;
  double alpha = 0.0, beta = 0.0;
};

// The step's kernel: its input 0 is the feature map (others are not read), its output the feature
// map times the gates. Null where it does not take the work: channels a multiple of 8, the filters
// given, the biases of their lengths or empty.
kernel_ptr make_squeeze_excitation_kernel(squeeze_excitation_work work);

}  // namespace inferium::compute::dnnl_conv
