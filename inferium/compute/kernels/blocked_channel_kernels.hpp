#pragma once
// Kernels of the squeeze-and-excitation step of mobile networks, of the concatenation of
// channels, of batch normalisation and of padding that also read (and write) the blocked layout of
// the convolutions around them (channels by eight, nChw8c), so that the value a depthwise
// convolution gives its global mean and its per-channel product, the branches of a fire or
// inception module, the normalised concatenations of a dense block and the padded input of a
// pooling, stay blocked. Each lives with its family: the mean and maximum in
// reduce/spatial_reduction_kernel.cpp,
// the product in elementwise/channel_scale_kernel.cpp, the normalisation in
// norm/batch_norm_kernel.cpp, the concatenation, the padding and the channel shuffle in
// data/blocked_channel_copies.cpp; what they share in blocked_channel_support.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::compute::dnnl_other {

// The integers of a constant input of i64 or i32, when it is one.
std::optional<std::vector<std::int64_t>> constant_integers(const graph::node_base& node, std::uint64_t index);

// The mean (or with `maximum` the maximum) over the spatial axes of f32 [N,C,W] or [N,C,H,W] into
// `out` (N x C values: [N,C,1,1], [N,C] or any such shape; C a multiple of 8): it reads the blocked
// layout itself and hands the plain one to `plain`, the reduction's own kernel, which it returns as
// it is for other shapes. The maximum over the points of a PointNet's last 1x1 convolution reads
// its output where it lies instead of after a reorder of 4 MiB.
kernel_ptr make_spatial_reduction_kernel(const core::static_shape& in, const core::static_shape& out,
                                         bool maximum, kernel_ptr plain);

// The product of f32 [N,C,H,W] (C a multiple of 8) with one value per channel (the other input,
// [N,C,1,1], [1,C,1,1] or [C,1,1]), reading and writing the plain layout or the blocked one: the
// node's kernel when it is such a product; null otherwise.
kernel_ptr make_channel_scale_kernel_of(const graph::node_base& node);
// The same product of the data of shape `data` at input `data_index` by the scales of shape
// `scale` at the other input; null for other shapes.
kernel_ptr make_channel_scale_kernel(const core::static_shape& data, const core::static_shape& scale,
                                     std::size_t data_index);

// Batch normalisation (either input order) of f32 data of rank 2 or more with constant f32
// vectors, and the relus and clamps of `tail` (null: none), reading and writing the plain layout,
// or for [N,C,H,W] with C a multiple of 8 the blocked one: the node's kernel when it is such a
// normalisation and the tail has nothing else; null otherwise.
kernel_ptr make_batch_norm_kernel_of(const graph::node_base& node, const fused_tail* tail);

// Padding of f32 data by a constant, every amount at least 0, reading and writing the plain layout,
// or for [N,C,H,W] (C a multiple of 8) padded on H and W alone the blocked one: the node's kernel
// when it is such a padding; null otherwise.
kernel_ptr make_constant_pad_kernel_of(const graph::node_base& node);

// The concatenation of f32 [N,C_i,H,W] values on the channel axis (every C_i a multiple of 8),
// reading and writing the plain layout or the blocked one, input by input: the node's kernel when
// it is such a concatenation; null otherwise.
kernel_ptr make_channel_concat_kernel_of(const graph::node_base& node);

// The slice of f32 [N,C,H,W] to whole groups of eight channels (the first channel a multiple of 8,
// the count one too or the slice running to the last channel), reading and writing the plain
// layout or the blocked one: the node's kernel when it is such a slice; null otherwise.
kernel_ptr make_channel_slice_kernel_of(const graph::node_base& node);

}  // namespace inferium::compute::dnnl_other
