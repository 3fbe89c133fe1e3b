#pragma once
// The host kernel of subscript summation over a plan of axes: the first `output_axes` axes
// address the output (row-major, in order), the rest are summed over. Each input reads its
// element at the dot product of the coordinate with its stride list (0 where the input does not
// vary along an axis; a label repeated in one input adds its strides, so a diagonal is read).

#include <cstdint>
#include <vector>

namespace inferium::ops {

struct summation_plan {
  std::vector<std::int64_t> axis_lengths;
  std::size_t output_axes = 0;
  std::vector<std::vector<std::int64_t>> input_strides;  // one stride per axis, per input
};

// Floats are multiplied and summed in double precision and rounded once; integers wrap.
// Instantiated for float, double, std::int32_t and std::int64_t.
template <typename T>
void einstein_summation_kernel(const summation_plan& plan, const std::vector<const T*>& inputs, T* output);

}  // namespace inferium::ops
