#pragma once
// One row times a constant matrix ([1, K] x [K, N]) in a kernel of its own (matmul_kernels.cpp):
// the classifier at the end of a network, the hidden layers of a classifier, and the 1x1
// convolutions of a squeeze-and-excitation block, whose data is one pixel.

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_conv {

// What follows the bias of the row's sums: nothing, a relu or clamp (the range [low, high]), a
// swish or a hard swish (the row product kernel alone takes the last two).
struct row_tail {
  enum class kind { none, bounds, swish, hard_swish, hard_sigmoid_gate };
  kind what = kind::none;
  float low = 0.0f;   // the bounds'; the gate's alpha
  float high = 0.0f;  // the gate's beta
};

// Whether the tail bounds the sums at most, as the convolution kernels that take a row tail do.
inline bool bounds_at_most(const row_tail& tail) {
  return tail.what == row_tail::kind::none || tail.what == row_tail::kind::bounds;
}

// The row tail of a fused tail (a bias at most, then one relu, clamp, swish, hard swish or hard
// sigmoid gate; null for the node alone); nullopt for other tails, an added tensor among them.
std::optional<row_tail> row_tail_of(const fused_tail* tail);

// Whether the kernel pays for a K x N matrix on the calling thread's threads: on several, or for a
// matrix that stays in the core's cache (there oneDNN's primitive costs more to call than to run).
bool row_product_pays(std::uint64_t rows, std::uint64_t columns);

// The kernel for output[n] = tail(bias[n] + sum over k of x[k] m[k, n]), m[k, n] at
// values[k * row_stride + n * column_stride] (copied when the kernel is made), `bias` empty or one
// value per column, x the first input's `rows` values; the output has `output_shape`, `columns`
// values, and `fallback` runs inputs of other shapes or layouts.
kernel_ptr make_row_product_kernel(const core::static_shape& output_shape, std::uint64_t rows,
                                   std::uint64_t columns, std::int64_t row_stride, std::int64_t column_stride,
                                   const float* values, std::vector<float> bias, row_tail tail,
                                   kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
