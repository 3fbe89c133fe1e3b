#pragma once
// Host evaluation shared by the YUV conversion classes: the output shape from the input tensors,
// then the conversion kernel on u8 or f32 images (16-bit floats through 32-bit float copies).

#include <cstdint>
#include <optional>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/yuv_to_color_kernel.hpp"

namespace inferium::ops {

enum class yuv_input_layout { two_plane, planar };

// One conversion's operands: the output shaped, and where its planes lie.
struct yuv_conversion_operands {
  core::element_type type;
  yuv420_layout layout;
  std::uint64_t batch = 0, height = 0, width = 0;
  const void* y = nullptr;
  const void* u = nullptr;
  const void* v = nullptr;
  void* output = nullptr;
};

// The operands of a conversion of u8 or f32 images, its output tensor shaped; nullopt for other
// element types. Shape failures are check failures.
INFERIUM_API std::optional<yuv_conversion_operands> yuv_conversion_operands_of(
    const graph::node_base& node, graph::tensor_list& outputs, const graph::tensor_list& inputs,
    yuv_input_layout layout);

// False for element types the kernel does not take; shape failures are check failures.
INFERIUM_API bool evaluate_yuv_conversion(const graph::node_base& node, graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs, yuv_input_layout layout,
                                          bool bgr);

}  // namespace inferium::ops
