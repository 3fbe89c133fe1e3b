#pragma once
// Host evaluation shared by the convolution classes: the element-type dispatch over the reference
// kernels and the checks of the tensors handed in.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/convolution_kernels.hpp"

namespace inferium::ops {

// True for the element types the kernels are instantiated for.
bool convolution_kernel_type_supported(core::element_type type);

// Runs the forward or the transposed kernel on data `inputs[0]` and filter `inputs[1]` into
// `output`, whose shape is set to the geometry's output shape. False when the two inputs and the
// output do not share one supported element type.
bool run_convolution_kernel(const graph::tensor_list& inputs, const core::tensor_handle& output,
                            const convolution_geometry& geometry, bool transposed);

}  // namespace inferium::ops
