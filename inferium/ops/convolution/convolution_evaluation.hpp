#pragma once
// Host evaluation shared by the convolution classes: the element-type dispatch over the reference
// kernels and the checks of the tensors handed in.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/convolution_kernels.hpp"

namespace inferium::ops {

// The element types the kernels are instantiated for, and the 16-bit floats that the classes
// evaluate through 32-bit floats.
using convolution_evaluated_types =
    core::element_code_list<core::element_code::f32, core::element_code::f64, core::element_code::i8,
                            core::element_code::i32, core::element_code::i64, core::element_code::u8>;
using convolution_promoted_types = core::element_code_list<core::element_code::bf16, core::element_code::f16>;

// Runs the forward or the transposed kernel on data `inputs[0]` and filter `inputs[1]` into
// `output`, whose shape is set to the geometry's output shape. False when the two inputs and the
// output do not share one supported element type.
INFERIUM_API bool run_convolution_kernel(const graph::tensor_list& inputs, const core::tensor_handle& output,
                                         const convolution_geometry& geometry, bool transposed);

}  // namespace inferium::ops
