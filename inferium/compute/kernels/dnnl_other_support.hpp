#pragma once
// What the oneDNN kernels of softmax and the other non-convolution primitives share (over the
// engine, streams and descriptors of every oneDNN kernel): plain row-major f32 descriptors. A kernel
// makes its primitive once, from the static shapes of its node, and wraps the tensors of a run
// in memory objects that point at them (no copy).

#include <cstdint>
#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/dnnl_support.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::dnnl_other {

using dnnl_support::cpu_engine;
using dnnl_support::execute;
using dnnl_support::thread_stream;
using dnnl_support::wrap;

// A plain (row-major, dense) f32 descriptor of the lengths.
inline dnnl::memory::desc plain_f32(const std::vector<std::int64_t>& lengths) {
  return dnnl_support::dense_f32(dnnl::memory::dims(lengths.begin(), lengths.end()));
}

inline std::vector<std::int64_t> signed_lengths(const core::static_shape& shape) {
  return std::vector<std::int64_t>(shape.begin(), shape.end());
}

// A kernel of one primitive that reads input 0 and writes output 0 of one shape, both in the one
// plain layout `desc_` describes; the subclass makes `desc_` and `primitive_`.
class source_to_destination_kernel : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    execute(primitive_, {{DNNL_ARG_SRC, wrap(desc_, core::tensor_handle_data(inputs.at(0)))},
                         {DNNL_ARG_DST, wrap(desc_, core::tensor_handle_data(out))}});
  }

 protected:
  explicit source_to_destination_kernel(const core::static_shape& shape) : shape_(shape) {}
  core::static_shape shape_;
  dnnl::memory::desc desc_;
  dnnl::primitive primitive_;
};

}  // namespace inferium::compute::dnnl_other
