#pragma once
// One-input element functions of f32 data over the run's threads in parts of whole vectors of
// eight, each element computed alike on any thread count.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute::dnnl_other {

// body(from, n) for the elements [from, from + n) of parts of [0, count) over the run's threads,
// each part whole vectors of eight (2,048 at least): only the last part ends in the elements past
// the last whole vector, so every element is computed alike on any count of threads.
template <typename Body>
void in_vector_parts(std::uint64_t count, const Body& body) {
  const std::int64_t vectors = static_cast<std::int64_t>((count + 7) / 8);
  parallel_parts(vectors, 2048, [&](std::int64_t begin, std::int64_t end) {
    const std::uint64_t from = static_cast<std::uint64_t>(begin) * 8;
    const std::uint64_t to = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(end) * 8);
    body(from, to - from);
  });
}

// F (eight floats at a time: exp_avx2.hpp's functions, the exact ones of real_function_kernels.cpp)
// over f32 data, over the run's threads in parts of whole vectors; the output takes the input's
// shape, which a plan may learn only when it runs (the regions a detector keeps).
template <__m256 (*F)(__m256)>
class vector_function_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape shape = core::tensor_handle_shape(inputs.at(0));
    std::uint64_t count = 1;
    for (std::uint64_t d : shape) count *= d;
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    in_vector_parts(count, [&](std::uint64_t from, std::uint64_t n) {
      into_avx2<F>(x + from, y + from, static_cast<std::int64_t>(n));
    });
  }
};

// Whether the node has one f32 input, of a static non-empty shape or of one known only when the
// model runs: the inputs of the kernels that take their shape from the input as they run.
inline bool one_f32_input_of_any_shape(const graph::node_base& node) {
  if (node.input_count() != 1 || node.input_element_type(0) != core::element_type_f32) return false;
  if (!core::partial_shape_is_static(node.input_partial_shape(0))) return true;
  const core::static_shape shape = node.input_static_shape(0);
  return std::find(shape.begin(), shape.end(), std::uint64_t{0}) == shape.end();
}

// The kernel of F for a node of one f32 input, of a static non-empty shape or one known only when
// the model runs, on AVX2 with FMA; otherwise(node) for any other.
template <__m256 (*F)(__m256)>
kernel_ptr vector_function_or(const graph::node_base& node,
                              kernel_ptr (*otherwise)(const graph::node_base&)) {
  if (!one_f32_input_of_any_shape(node) || !has_avx2_fma()) return otherwise(node);
  return std::make_unique<vector_function_kernel<F>>();
}

}  // namespace inferium::compute::dnnl_other
