#pragma once
// The product of two computed stacks of f32 matrices (attention's scores of queries by keys, and
// the scores by the values) in a kernel of its own (batched_product.cpp), over the parts of the
// run's threads, where oneDNN's matrix product runs on its OpenMP team.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_conv {

// One operand's matrices: matrix i of the output's stack reads the operand's from
// offsets[i], its element (r, c) at r * row_stride + c * column_stride on from there.
struct batched_operand {
  std::vector<std::int64_t> offsets;
  std::int64_t row_stride = 0;
  std::int64_t column_stride = 0;
};

// Whether the kernel takes a product of `batch` matrices of rows x depth by depth x columns (for
// the crowded runs of a product that oneDNN's runs otherwise), and whether it pays in quiet runs
// too: at AVX-512's width. At AVX2's width ViT-B/16's 24 attention products took 23 ms a run in
// all on oneDNN's OpenMP primitive on eight threads beside a spinning process a processor, against
// 3.1 quiet, and the model 184-188 ms a run against 140-147 with them here ("ACC").
bool batched_product_takes(std::int64_t batch, std::int64_t rows, std::int64_t depth, std::int64_t columns);
bool batched_product_fits(std::int64_t batch, std::int64_t rows, std::int64_t depth, std::int64_t columns);

// The kernel for output matrix i (rows x columns, dense, the stack's matrices one after the
// other) = a's matrix i times b's matrix i, both f32 inputs of the node (0 and 1); `fallback` runs
// inputs of other layouts. Null where batched_product_takes does not take the shape.
kernel_ptr make_batched_product_kernel(const core::static_shape& output_shape, std::int64_t rows,
                                       std::int64_t depth, std::int64_t columns, batched_operand a,
                                       batched_operand b, kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
