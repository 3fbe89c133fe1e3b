#pragma once
// Kernels of the squeeze-and-excitation step of mobile networks that also read (and write) the
// blocked layout of the convolutions around them (channels by eight, nChw8c), so that the value a
// depthwise convolution gives its global mean and its per-channel product stays blocked.

#include <cstddef>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::compute::dnnl_other {

// The mean over the two spatial axes of f32 [N,C,H,W] into [N,C,1,1] (C a multiple of 8), reading
// the plain layout or the blocked one; null for other shapes.
kernel_ptr make_spatial_mean_kernel(const core::static_shape& in);

// The node's kernel when it is a product of that kind (f32 [N,C,H,W] by one value per channel); null
// otherwise.
kernel_ptr make_channel_scale_kernel_of(const graph::node_base& node);

// The product of f32 [N,C,H,W] (input `data_index`, C a multiple of 8) with one value per channel
// (the other input, [N,C,1,1] or [1,C,1,1] or [C,1,1]), reading and writing the plain layout or
// the blocked one.
kernel_ptr make_channel_scale_kernel(const core::static_shape& data, const core::static_shape& scale,
                                     std::size_t data_index);

}  // namespace inferium::compute::dnnl_other
