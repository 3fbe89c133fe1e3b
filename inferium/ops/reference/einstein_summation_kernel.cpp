/*
 * Evaluates a summation plan with two nested odometer loops over one shared coordinate: the outer
 * loop steps the output axes, the inner one the summed axes. Each inner step multiplies one
 * element from each input, and each outer step writes the next output element.
 */
#include "inferium/ops/reference/einstein_summation_kernel.hpp"
#include "inferium/ops/reference/wrapping_accumulator.hpp"

#include <type_traits>

namespace inferium::ops {

namespace {

using accumulation::accumulator_t;
using accumulation::narrow;
using accumulation::widen;

// Advances the coordinate over axes [first, last) (last axis fastest); false after the last one.
bool advance(std::vector<std::int64_t>& coordinate, const std::vector<std::int64_t>& lengths,
             std::size_t first, std::size_t last) {
  // An empty range returns false at once, so the do-while loops below run their body exactly once
  // when there are no summed or no output axes.
  for (std::size_t i = last; i > first; --i) {
    if (++coordinate[i - 1] < lengths[i - 1]) return true;
    coordinate[i - 1] = 0;
  }
  return false;
}

}  // namespace

// For a 2x3 by 3x2 matrix product the axes are i, k, j with lengths 2, 2, 3, and the strides are
// (3, 0, 1) and (0, 1, 2). Output 1 is then a[0]*b[1] + a[1]*b[3] + a[2]*b[5].
template <typename T>
void einstein_summation_kernel(const summation_plan& plan, const std::vector<const T*>& inputs, T* output) {
  const std::size_t axes = plan.axis_lengths.size();
  // Empty axes must be handled first, because the do-while loops would read an element before
  // testing any length.
  for (std::int64_t length : plan.axis_lengths) {
    if (length == 0) {
      // An empty output has nothing to write; an empty summed axis gives sums of nothing.
      std::int64_t out_count = 1;
      // Becomes 0 when an output axis is empty, so nothing is written.
      for (std::size_t i = 0; i < plan.output_axes; ++i) out_count *= plan.axis_lengths[i];
      for (std::int64_t i = 0; i < out_count; ++i) output[i] = T{};
      return;
    }
  }
  std::vector<std::int64_t> coordinate(axes, 0);
  std::int64_t out_index = 0;
  do {
    for (std::size_t i = plan.output_axes; i < axes; ++i) coordinate[i] = 0;
    accumulator_t<T> sum{};
    do {
      accumulator_t<T> product = 1;
      for (std::size_t k = 0; k < inputs.size(); ++k) {
        std::int64_t offset = 0;
        for (std::size_t i = 0; i < axes; ++i) offset += coordinate[i] * plan.input_strides[k][i];
        product *= widen(inputs[k][offset]);
      }
      sum += product;
    } while (advance(coordinate, plan.axis_lengths, plan.output_axes, axes));
    // Narrowing happens once per output element, after the whole sum.
    output[out_index++] = narrow<T>(sum);
  } while (advance(coordinate, plan.axis_lengths, 0, plan.output_axes));
}

template void einstein_summation_kernel<float>(const summation_plan&, const std::vector<const float*>&,
                                               float*);
template void einstein_summation_kernel<double>(const summation_plan&, const std::vector<const double*>&,
                                                double*);
template void einstein_summation_kernel<std::int32_t>(const summation_plan&,
                                                      const std::vector<const std::int32_t*>&, std::int32_t*);
template void einstein_summation_kernel<std::int64_t>(const summation_plan&,
                                                      const std::vector<const std::int64_t*>&, std::int64_t*);

}  // namespace inferium::ops
