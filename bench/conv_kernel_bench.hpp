#pragma once
// The timed runs of a convolution kernel of the compute floor in the convolution benchmarks: the
// kernel's runs over data `x` of shape `in` and its filter `f` into `y` of shape `out`, the
// multiply-adds of one run counted as the items processed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/tensor.hpp"

inline void time_conv_kernel(benchmark::State& state, const inferium::compute::kernel& k,
                             std::vector<float>& x, const inferium::core::static_shape& in,
                             std::vector<float>& f, const inferium::core::static_shape& f_shape,
                             std::vector<float>& y, const inferium::core::static_shape& out,
                             std::int64_t macs) {
  using namespace inferium;
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data()),
      core::tensor_handle_wrap_memory(core::element_type_f32, f_shape, f.data())};
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
  for (auto _ : state) {
    k.run(outputs, inputs, compute::kernel_context{});
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * macs);
}
