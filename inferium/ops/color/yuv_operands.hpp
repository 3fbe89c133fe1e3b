#pragma once
// The operands of one YUV conversion, as its host evaluation finds them: the compute floor's
// kernel converts the same planes over the run's threads.

#include <cstdint>
#include <optional>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/color/yuv_evaluation.hpp"
#include "inferium/ops/reference/yuv_to_color_kernel.hpp"

namespace inferium::ops {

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
std::optional<yuv_conversion_operands> yuv_conversion_operands_of(const graph::node_base& node,
                                                                  graph::tensor_list& outputs,
                                                                  const graph::tensor_list& inputs,
                                                                  yuv_input_layout layout);

}  // namespace inferium::ops
