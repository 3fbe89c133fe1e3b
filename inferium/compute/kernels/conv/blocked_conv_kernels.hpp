#pragma once
// Convolutions computed here on AVX2 instead of by oneDNN's primitives, the first two as products
// of 6 rows (patches or pixels) by 16 output channels over panels of the channels-blocked layout
// that oneDNN's convolutions keep between them (8 channels a block):
//
// The 3x3 convolution of stride 1 and padding 1 by Winograd's minimal filtering, F(4x4, 3x3):
// each 6x6 patch of the data and each filter are taken into a space where the convolution of a
// 4x4 block of the output is 36 products instead of 144 (data and output transforms of additions
// and small multiples). The 36 products of every patch and channel pair make 36 matrix products
// of [patches x input channels] by [input channels x output channels]. It takes a quarter of the
// multiplications of the direct convolution, which is what oneDNN runs for this window on CPUs
// without AVX-512 (its Winograd convolutions need AVX-512). The transformed filters take four
// times the filter's bytes, so the kernel is used where the data is large enough for the products
// to pay for reading them (winograd3x3_fits). The rounding differs from the direct sum by a few
// units in the last place of the largest products (the transforms' multiples are 1/24 to 8). The
// transforms would spread an infinity or a NaN of the data over every output of each patch that
// reads it (and make NaN of infinities less their own multiples): a tile whose sums are not all
// finite is computed again directly, so that the non-finite outputs are those of the direct sums.
//
// The 1x1 convolution (of stride 1, or 2 from many channels) on small images run on several
// threads (blocked_pointwise_fits): oneDNN's primitive splits few pixels over the threads poorly,
// where the products of 6 pixels by 16 channels give every thread its share; of stride 1, channels
// short of a whole last block too (the blocked layout pads it with zeros). The same kernel takes
// a few hundred rows times a constant matrix (a transformer's products), the rows being positions
// of channels in their own layout (rows_product_fits), and a large window over the few channels
// of an image, each output pixel's window unfolded into one pixel's channels (unfolded_fits).
//
// The 3x3 convolution of padding 1 and stride 1 or 2 over a small image (up to 8x8 output pixels),
// of stride 1 over a larger one that Winograd does not take (few channel pairs or patches), or of
// stride 2 into up to 56x56 pixels, directly, by 7 output pixels of a row and 16 output channels:
// oneDNN's primitive runs it below the processor's rate (direct3x3_fits).
//
// The grouped 3x3 convolution of padding 1 and stride 1 or 2 whose groups hold 2 or 4 channels
// (ResNeXt's first stage), for which oneDNN on AVX2 has only its general product path, which
// reorders the data to the plain layout and runs a matrix product per group; and the same of
// groups of 8 or 16 channels, whole blocks of the layout (RegNet's, ResNeXt's middle stages).
//
// The depthwise convolution of a 3x3, 5x5 or 7x7 window padded by half the window and of stride 1
// or 2 (one channel a group, the mobile networks' middle step), directly by output rows of one
// block, with its bias and steps applied in registers: oneDNN's primitive takes a relu6 only as a
// second pass over its output (its post-ops have no bounds that keep a NaN).
//
// Data, output and the added tensor of a fused sum are read and written in the blocked layout when
// the plan keeps them so, in the plain one otherwise.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::dnnl_conv {

// What the kernels apply to each output value after the sum, in order: the per-channel bias
// first (when there is one), then these.
struct conv_step {
  // swish: x * sigmoid(x); hard_swish: x * min(max(x + 3, 0), 6) / 6; gelu_erf: x Phi(x);
  // hard_sigmoid_gate: x * max(0, min(1, alpha x + beta)), the gate in single precision
  // (clamped_ramp_avx2.hpp); tanh: tanh_avx2 (exp_avx2.hpp); gelu_tanh: gelu_tanh_avx2 (exp_avx2.hpp);
  // leaky_relu: x * low where x < 0, else x
  enum class kind {
    relu,
    clamp,
    add_tensor,
    swish,
    hard_swish,
    gelu_erf,
    hard_sigmoid_gate,
    tanh,
    gelu_tanh,
    leaky_relu
  };
  kind what = kind::relu;
  float low = 0.0f;   // clamp; hard_sigmoid_gate: alpha; leaky_relu: the slope
  float high = 0.0f;  // clamp; hard_sigmoid_gate: beta
};

struct conv_shape {
  std::int64_t batch = 1;  // images: of a video's convolution of one frame a window, frames x batch
  std::int64_t in_channels = 0;
  std::int64_t out_channels = 0;
  std::int64_t height = 0;  // of the data
  std::int64_t width = 0;
  std::int64_t stride = 1;  // on both axes (the 1x1 kernel; Winograd takes 1)
  // Of the window on both axes, with a padding of as much (Winograd; the others take 1).
  std::int64_t dilation = 1;
  // The side of a square window that the 1x1 kernel unfolds (unfolded_fits), the direct 3x3
  // kernel reads (3, of a padding of 1) or the depthwise kernel reads (3, 5 or 7, of a padding of
  // half of it), and its padding on every side; 3 and 0 for the Winograd kernel over data without
  // padding of its own; 1 and 0 for the other kernels.
  std::int64_t window = 1;
  std::int64_t padding = 0;
  // The frames of a video, each an image of its own (Winograd and the direct 3x3 kernel): the
  // tensors are [batch / frames, channels, frames, height, width], each channel's frames one after
  // the other (in the blocked layout, each block's). The window spans frame_window frames (1 or 3,
  // of a padding of (frame_window - 1) / 2 frames and a step of 1; Winograd alone takes 3), the
  // filter [out, in, frame_window, 3, 3].
  std::int64_t frames = 1;
  std::int64_t frame_window = 1;
  // Of a 1-D convolution (the 1x1 kernel): the tensors are [batch, channels, width], a height of 1.
  bool line = false;
  // Of the frames of videos folded into the height (the 1x1 kernel over a video's frames as one
  // image of their rows, one frame's after the other's): each frame's rows; the tensors are
  // [batch, channels, height / frame_rows, frame_rows, width]. 0 for the other shapes.
  std::int64_t frame_rows = 0;
  // The window spans (window - 1) dilations and a pixel.
  std::int64_t out_height() const {
    return (height + 2 * padding - (window - 1) * dilation - 1) / stride + 1;
  }
  std::int64_t out_width() const { return (width + 2 * padding - (window - 1) * dilation - 1) / stride + 1; }
};

// Whether the Winograd kernel takes the shape and pays off on it (on this CPU), in patches of 6x6
// or, of small images and large filters, of 4x4.
bool winograd3x3_fits(const conv_shape& shape);
// Whether Winograd's kernel transforms the filter in each run (too large transformed to keep).
bool winograd3x3_transforms_per_run(const conv_shape& shape);
// Whether Winograd leaves the shape to other kernels for its transformed filter alone: one
// transformed in each run, over too few patches to pay for it.
bool winograd3x3_leaves_large_filter(const conv_shape& shape);

// Whether the kernel of a plan of the calling thread's thread count may transform the filter for
// itself: on one thread Winograd takes windows that a plan of more threads gives to other kernels,
// and where a kernel holds the filter packed for another kernel already (a plan of more threads of
// the same model), the filter is not held a second time in Winograd's form; the convolution
// primitive takes it then, in the packing of the cache of packed weights.
bool winograd3x3_packing_welcome(const conv_shape& shape, const float* filter);

// `filter` is [out_channels, in_channels, 3, 3] row-major; `bias` one value per output channel or
// empty. The kernel's inputs are the data, the filter (not read: the kernel holds it transformed)
// and, when a step adds a tensor, that tensor last. `fallback` runs tensors that are not dense.
kernel_ptr make_winograd3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback);

// Whether the 1x1 kernel takes the shape and runs it faster than the primitive, for a plan of the
// calling thread's thread count (kernel_thread_count).
bool blocked_pointwise_fits(const conv_shape& shape);

// Whether the 1x1 kernel takes the shape at all (of one tap), whatever runs it faster.
bool blocked_pointwise_takes(const conv_shape& shape);

// Whether the 1x1 kernel runs the shape faster with these steps after it, where blocked_pointwise_fits
// leaves it to the primitive by the shape alone.
bool blocked_pointwise_fits_alone(const conv_shape& shape, const std::vector<conv_step>& steps);

// Whether the 1x1 kernel takes the shape's window (shape.window past 1) unfolded: each output
// pixel's window of the data as one pixel of window x window x in_channels channels; for crowded
// runs alone (unfolded_takes), or for every run (unfolded_fits).
bool unfolded_takes(const conv_shape& shape);
bool unfolded_fits(const conv_shape& shape);

// The 1x1 kernel: output channel o's weight of input channel i is filter[o * out_stride + i *
// in_stride] (in_channels and 1 for a dense [out_channels, in_channels] filter); of a window, i
// goes over the window's values, channel by channel, each row by row (a dense [out_channels,
// in_channels, window, window] filter: in_channels x window x window and 1); the rest as for the
// Winograd kernel.
kernel_ptr make_blocked_pointwise_kernel(const conv_shape& shape, const float* filter,
                                         std::int64_t out_stride, std::int64_t in_stride,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback);

// The 1x1 kernel of any shape it takes (blocked_pointwise_takes, unfolded_takes) for the crowded
// runs of a convolution that the primitive runs otherwise (make_crowd_switch_kernel): it packs its
// filter at its first run, from `filter`, which stays as it is while the kernel lives.
kernel_ptr make_crowded_pointwise_kernel(const conv_shape& shape, const float* filter,
                                         std::int64_t out_stride, std::int64_t in_stride,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback);

// The dilated 3x3 convolution padded by its dilation whose taps read the data for few of the
// outputs (the atrous convolutions of a segmentation head over a small image: a dilation of 12
// over 14x14, where 8 of the 9 taps read only padding at most outputs): each tap as a 1x1 product
// over the outputs where it reads the data, the taps' sums added in order. Whether it takes the
// shape (stride 1, a dilation past 1, input channels a multiple of 8, output ones of 16, at most
// three quarters of the dense window's products), and the kernel; `filter` is [out_channels,
// in_channels, 3, 3]. DeepLabv3's dilation of 12 over ResNet-50's 28x28 (half the products) took
// 48 ms in oneDNN's product path on eight threads; here it and the one of 24 take 34 together.
bool sparse_taps_fits(const conv_shape& shape);
kernel_ptr make_sparse_taps_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback);

// The same kernel over a window of one row or one column of taps of stride 1, padded by half the
// window on its long axis (Inception v3's 1x7, 7x1, 1x3 and 3x1 windows), the output the data's
// size: each tap a 1x1 product over the outputs where it reads the data. Whether it takes the shape
// (shape.window 1, its dilation 1; `height` x `width` taps, 3 to 7 of them), and the kernel;
// `filter` is [out_channels, in_channels, height, width]. oneDNN's primitive took 0.42-0.44 ms on
// one thread for Inception v3's 384 channels over 5x5 by 1x3 and 3x1, ONNX Runtime 0.25-0.29. On
// several threads, of more blocks of 16 output channels than threads, in bands of rows.
bool line_taps_fits(const conv_shape& shape, std::int64_t height, std::int64_t width);
kernel_ptr make_line_taps_kernel(const conv_shape& shape, std::int64_t height, std::int64_t width,
                                 const float* filter, std::vector<float> bias, std::vector<conv_step> steps,
                                 std::size_t input_count, kernel_ptr fallback);

// The 3x3 convolution of padding 1 and stride 1 or 2 over a small image (of stride 1, over any
// image, of stride 2 into up to 56x56 pixels, from 16 input channels at AVX-512's width; of a
// dilation, stride 1 and a padding of the dilation at AVX-512's width) computed directly, each
// weight read from memory once a run (shape.window 3, shape.padding 1 or the dilation): whether it
// takes the shape and pays on the calling thread's thread count, and the kernel; `filter` is
// [out_channels, in_channels, 3, 3].
bool direct3x3_fits(const conv_shape& shape);
// Whether the weights `filter` of the shape are held packed for the direct kernel (by a plan of
// the same model on another thread count).
bool direct3x3_packing_held(const conv_shape& shape, const float* filter);
kernel_ptr make_direct3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                 std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback);
// Whether the direct kernel takes the shape in the crowded runs of a convolution that the primitive
// runs otherwise (make_crowd_switch_kernel), where it pays there; and that kernel, which packs its
// filter at its first run, from `filter`, which stays as it is while the kernel lives.
bool direct3x3_takes(const conv_shape& shape);
kernel_ptr make_crowded_direct3x3_kernel(const conv_shape& shape, const float* filter,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback);
// The direct kernel of a window of `height` x `width` taps, one row or one column of 3, 5 or 7 or a
// square of 5, padded by half of it (shape.window 1, shape.padding 0: the output is the data's
// size), over more than 8x8 pixels at AVX-512's width; `filter` is [out_channels, in_channels,
// height, width].
bool direct_taps_fits(const conv_shape& shape, std::int64_t height, std::int64_t width);
kernel_ptr make_direct_taps_kernel(const conv_shape& shape, std::int64_t height, std::int64_t width,
                                   const float* filter, std::vector<float> bias, std::vector<conv_step> steps,
                                   std::size_t input_count, kernel_ptr fallback);

// The convolution of a square window (3 to 11, of stride 1, 2 or 4 but the window's own, and a
// padding of less than the window on every side) over data of 1 to 4 channels in the plain layout, into
// output channels in blocks of 16, directly (few_channels_conv.cpp): whether it pays on a quiet
// machine (at AVX-512's width) and the kernel; whether it takes the shape in the crowded runs of a
// convolution that the primitive runs otherwise (at AVX2's width and more, make_crowd_switch_kernel)
// and that kernel, which packs its filter at its first run; `filter` is [out_channels,
// in_channels, window, window].
bool few_channels_fits(const conv_shape& shape);
kernel_ptr make_few_channels_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                    std::vector<conv_step> steps, std::size_t input_count,
                                    kernel_ptr fallback);
bool few_channels_takes(const conv_shape& shape);
kernel_ptr make_crowded_few_channels_kernel(const conv_shape& shape, const float* filter,
                                            std::vector<float> bias, std::vector<conv_step> steps,
                                            std::size_t input_count, kernel_ptr fallback);

// A convolution of a window over a video's frames alone, of `taps` taps over frames and one over
// rows and columns (the temporal halves of the separable 3D convolutions of R(2+1)D and S3D): its
// videos, channels, frames in and out, each frame's size, and the window's step and padding before
// the first frame over frames.
struct frame_taps_shape {
  std::int64_t batch = 1;
  std::int64_t in_channels = 0, out_channels = 0;
  std::int64_t in_frames = 0, out_frames = 0;
  std::int64_t height = 0, width = 0;
  std::int64_t taps = 1, stride = 1, padding = 0;
};

// Whether the kernel of frame taps takes the shape (at AVX-512's width, output channels a multiple
// of 16), and the kernel (frame_taps_conv.cpp): each output frame the sum over the taps of the 1x1
// products of the frames they read. `filter` is [out_channels, in_channels, taps, 1, 1]; the rest as
// for the Winograd kernel.
bool frame_taps_fits(const frame_taps_shape& shape);
kernel_ptr make_frame_taps_kernel(const frame_taps_shape& shape, const float* filter, std::vector<float> bias,
                                  std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback);

// The steps of a fused tail after its bias (a channel_bias first, which the kernels take as their
// bias), with the number of tensors it adds; nullopt when a step is not one of these kernels'.
std::optional<std::vector<conv_step>> steps_of(const fused_tail& tail, std::size_t& added);

// Rows times a constant matrix, [rows, depth] x [depth, columns], by the 1x1 kernel over the rows
// as positions of `depth` channels in the rows' own layout (the data, the result and an added
// tensor all rows of channels): whether it takes the shape and pays on the calling thread's
// thread count, and the kernel. The matrix's element (k, n) is matrix[k * row_stride + n *
// column_stride]; `output_shape` is the node's result, of rows x columns elements. `crowded`: the
// kernel of any shape it takes (rows_product_takes), for the crowded runs of a product that
// oneDNN's runs otherwise (crowd_switch_kernel.hpp); it packs the matrix at its first run, from
// `matrix`, which stays as it is while the kernel lives.
bool rows_product_fits(std::int64_t rows, std::int64_t depth, std::int64_t columns);
bool rows_product_takes(std::int64_t rows, std::int64_t depth, std::int64_t columns);
kernel_ptr make_rows_product_kernel(const core::static_shape& output_shape, std::int64_t rows,
                                    std::int64_t depth, std::int64_t columns, const float* matrix,
                                    std::int64_t row_stride, std::int64_t column_stride,
                                    std::vector<float> bias, std::vector<conv_step> steps,
                                    std::size_t input_count, kernel_ptr fallback, bool crowded = false);

// Whether the grouped kernel takes the shape: as many output channels as input ones, a multiple
// of 8, in groups of `group_channels` (2 or 4).
bool grouped3x3_fits(const conv_shape& shape, std::int64_t group_channels);

// The grouped kernel: `filter` is [out_channels, group_channels, 3, 3] row-major (each output
// channel's weights for the inputs of its group); the rest as for the Winograd kernel.
kernel_ptr make_grouped3x3_kernel(const conv_shape& shape, std::int64_t group_channels, const float* filter,
                                  std::vector<float> bias, std::vector<conv_step> steps,
                                  std::size_t input_count, kernel_ptr fallback);

// Whether the kernel of groups of whole blocks takes the shape (grouped_conv_kernels.cpp): as many
// output channels as input ones, in groups of `group_channels` (8 or 16), a stride of 1 or 2
// (shape.window 1 and padding 0, as for the grouped kernel of small groups).
bool grouped_blocks3x3_fits(const conv_shape& shape, std::int64_t group_channels);

// That kernel: `filter` is [out_channels, group_channels, 3, 3] row-major; the rest as for the
// Winograd kernel.
kernel_ptr make_grouped_blocks3x3_kernel(const conv_shape& shape, std::int64_t group_channels,
                                         const float* filter, std::vector<float> bias,
                                         std::vector<conv_step> steps, std::size_t input_count,
                                         kernel_ptr fallback);

// Whether the grouped kernel of Winograd's patches takes the shape (grouped_conv_kernels.cpp): one
// the kernel of groups of whole blocks takes (8, 16 or 24 channels a group), of stride 1.
bool grouped_winograd3x3_fits(const conv_shape& shape, std::int64_t group_channels);

// Whether that kernel takes patches of 6x6 for the shape, rather than of 4x4.
bool grouped_large_tiles(const conv_shape& shape);

// That kernel, of the same arguments as the kernel of groups of whole blocks.
kernel_ptr make_grouped_winograd3x3_kernel(const conv_shape& shape, std::int64_t group_channels,
                                           const float* filter, std::vector<float> bias,
                                           std::vector<conv_step> steps, std::size_t input_count,
                                           kernel_ptr fallback);

// Whether the depthwise kernel takes the shape: as many output channels as input ones, a multiple
// of 8, a stride of 1 or 2, a window (shape.window) of 3, 5 or 7 and a padding of half of it.
bool depthwise_fits(const conv_shape& shape);

// The depthwise kernel: `filter` is [channels, 1, window, window] row-major; the rest as for the
// Winograd kernel.
kernel_ptr make_depthwise_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                 std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback);

// Whether `k` is a kernel that make_depthwise_kernel made.
bool is_depthwise_kernel(const kernel& k);

}  // namespace inferium::compute::dnnl_conv
