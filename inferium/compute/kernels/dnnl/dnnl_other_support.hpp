#pragma once
// What the oneDNN kernels of softmax and the other non-convolution primitives share: the CPU
// engine, a stream per thread, and plain row-major memory descriptors of f32 tensors. A kernel
// makes its primitive once, from the static shapes of its node, and wraps the tensors of a run
// in memory objects that point at them (no copy).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_other {

inline dnnl::engine& cpu_engine() {
  static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// A stream of the calling thread: kernels run from several threads at once, and a stream is used
// by one thread at a time.
inline dnnl::stream& thread_stream() {
  thread_local dnnl::stream stream(cpu_engine());
  return stream;
}

// A plain (row-major, dense) f32 descriptor of the lengths.
inline dnnl::memory::desc plain_f32(const std::vector<std::int64_t>& lengths) {
  const dnnl::memory::dims dims(lengths.begin(), lengths.end());
  dnnl::memory::dims strides(dims.size(), 1);
  for (std::size_t a = dims.size(); a-- > 1;) strides[a - 1] = strides[a] * dims[a];
  return dnnl::memory::desc(dims, dnnl::memory::data_type::f32, strides);
}

inline std::vector<std::int64_t> signed_lengths(const core::static_shape& shape) {
  return std::vector<std::int64_t>(shape.begin(), shape.end());
}

// Runs the primitive on the calling thread's stream and waits for it.
inline void execute(const dnnl::primitive& primitive, const std::unordered_map<int, dnnl::memory>& args) {
  dnnl::stream& stream = thread_stream();
  primitive.execute(stream, args);
  stream.wait();
}

// A memory object over caller memory; oneDNN does not write a source, whatever its constness.
inline dnnl::memory wrap(const dnnl::memory::desc& desc, const void* data) {
  return dnnl::memory(desc, cpu_engine(), const_cast<void*>(data));
}

}  // namespace inferium::compute::dnnl_other
