#pragma once
// The resize of 32-bit float and 8-bit data over the run's threads, in the nearest, linear (both the
// window and the corner-blend forms) and cubic modes, with every coordinate transform and nearest
// rounding: the source indices and weights of each resized axis are computed once, by the same
// coordinate rules as the reference kernels, and the data is then resampled one axis at a time
// (a nearest resize gathers every output row at once). The sums come in another order than the
// reference's, so results may differ from it in the last bits; 8-bit results, summed in floats and
// stored as the reference stores them, by one where the reference's sum lies within those bits of
// where its rounding or truncation turns (a nearest resize copies, as the reference does).

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/ops/reference/resize_coordinate_mapper.hpp"
#include "inferium/ops/resize/resize_attributes.hpp"

namespace inferium::compute::norm {

// Resizes `source` of `input_shape` into `destination` of `output_shape` with one scale per listed
// axis, as the reference resize kernel does. Returns false, having written nothing, for what it
// does not take (the separable filter modes, a corner blend over other axes than the reference
// takes, arguments the reference refuses): the caller then runs the reference kernel.
// T: float, std::uint8_t or std::int8_t.
template <typename T>
bool threaded_resize(const T* source, const std::vector<std::uint64_t>& input_shape,
                     const std::vector<float>& scales, const std::vector<std::int64_t>& axes, T* destination,
                     const std::vector<std::uint64_t>& output_shape,
                     const ops::resize_attributes& attributes);

// The source index of each output index of every axis of a nearest resize, as the reference
// rounds it.
std::vector<std::vector<std::uint64_t>> nearest_source_indices(const ops::resize_coordinate_mapper& mapper);

// The kernel of the sizes-and-scales resize version (resize_kernels.cpp) on floating-point and 8-bit
// data, for the nodes the linear kernel (linear_resize_kernel.cpp) does not take; null for other nodes
// and element types.
kernel_ptr make_threaded_resize_v11_kernel(const graph::node_base& node);

}  // namespace inferium::compute::norm
