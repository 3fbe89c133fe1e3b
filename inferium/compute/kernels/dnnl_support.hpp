#pragma once
// What every oneDNN kernel shares: the one CPU engine, a stream per thread, dense row-major f32
// descriptors, and memory objects over caller memory (no copy).

#include <cstdint>
#include <cstdlib>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <unordered_map>

#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_support {

// The engine's own kernels, and the layouts that values keep between kernels, work in blocks of eight
// channels, AVX2's width. On a machine with AVX-512 oneDNN's primitives run at its width where the
// caller gives their layouts (rows of channels, plain planes, a matrix product's operands), but a
// convolution whose layouts oneDNN chooses takes the first of its implementations that is not of
// AVX-512 (avx2_description): those take blocks of sixteen channels or channels last, which no
// kernel of the engine shares (every value between the two would be reordered). Some of AVX2's
// choose channels last there too (its depthwise ones); the convolution then names blocks of eight
// itself (plain_or_eight_blocked). DNNL_MAX_CPU_ISA or ONEDNN_MAX_CPU_ISA in the environment caps
// them all.

// The description of oneDNN's first implementation of the primitive that is not of AVX-512; its
// first one where there is none such.
template <typename Description, typename... Args>
Description avx2_description(const Args&... args) {
  Description pd(args...);
  do {
    if (std::string(pd.impl_info_str()).find("avx512") == std::string::npos) return pd;
  } while (pd.next_impl());
  return Description(args...);
}

// Whether the layout is plain (row-major) or holds the channels (axis 1) in blocks of eight.
inline bool plain_or_eight_blocked(const dnnl::memory::desc& m) {
  if (m.data.format_kind != dnnl_blocked) return false;
  const dnnl_blocking_desc_t& b = m.data.format_desc.blocking;
  if (b.inner_nblks == 1) return b.inner_blks[0] == 8 && b.inner_idxs[0] == 1;
  if (b.inner_nblks != 0) return false;
  for (int i = 1; i < m.data.ndims; ++i) {
    if (b.strides[i - 1] < b.strides[i]) return false;
  }
  return true;
}

// The one CPU engine all the kernels' primitives are made for.
inline const dnnl::engine& cpu_engine() {
  static const dnnl::engine* engine = new dnnl::engine(dnnl::engine::kind::cpu, 0);  // outlives every plan
  return *engine;
}

// A stream of the calling thread: kernels run from several threads at once, and a stream is used
// by one thread at a time.
inline dnnl::stream& thread_stream() {
  thread_local dnnl::stream stream(cpu_engine());
  return stream;
}

inline dnnl::memory::dims to_dims(const core::static_shape& shape) {
  dnnl::memory::dims d;
  for (std::uint64_t v : shape) d.push_back(static_cast<dnnl::memory::dim>(v));
  return d;
}

// Row-major strides of dense dims.
inline dnnl::memory::dims dense_strides(const dnnl::memory::dims& dims) {
  dnnl::memory::dims strides(dims.size(), 1);
  for (std::size_t i = dims.size(); i-- > 1;) strides[i - 1] = strides[i] * dims[i];
  return strides;
}

inline dnnl::memory::desc dense_f32(const dnnl::memory::dims& dims) {
  return dnnl::memory::desc(dims, dnnl::memory::data_type::f32, dense_strides(dims));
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

}  // namespace inferium::compute::dnnl_support
