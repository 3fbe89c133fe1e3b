#pragma once
// Host evaluation shared by the YUV conversion classes: the output shape from the input tensors,
// then the conversion kernel on u8 or f32 images (16-bit floats through 32-bit float copies).

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

enum class yuv_input_layout { two_plane, planar };

// False for element types the kernel does not take; shape failures are check failures.
INFERIUM_API bool evaluate_yuv_conversion(const graph::node_base& node, graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs, yuv_input_layout layout,
                                          bool bgr);

}  // namespace inferium::ops
