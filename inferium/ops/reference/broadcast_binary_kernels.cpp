/*
 * Holds the out-of-line side of the broadcasting kernels whose output keeps the input element
 * type. The shape helpers turn shapes into strides and axis flags, while the typed kernels only
 * forward to the shared walk templates, so the traversal itself is not repeated per type.
 */
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"

#include "inferium/ops/reference/broadcast_walk.hpp"

namespace inferium::ops {

void row_major_strides_into(const shape_lengths& shape, std::uint64_t* destination, std::size_t length) {
  const std::size_t rank = shape.size();
  std::uint64_t product = 1;
  // Filled from the back: {2, 3, 4} with length 5 gives {24, 24, 12, 4, 1}. A length of 0 makes
  // every entry before its own 0, and an empty shape gives all ones.
  for (std::size_t k = 0; k < rank; ++k) {
    destination[length - 1 - k] = product;
    product *= shape[rank - 1 - k];
  }
  for (std::size_t k = 0; k < length - rank; ++k) destination[k] = product;
}

axis_alignment align_to_axis(std::size_t rank_a, const shape_lengths& shape_b, std::int64_t axis) {
  // Resolved from the full rank of b, before trailing ones are dropped: with rank_a 4 and b {3, 1}
  // the axis is 2, giving {1, 1, 3, 1}. Dropping first would put the 3 on the last axis.
  if (axis == -1) axis = static_cast<std::int64_t>(rank_a) - static_cast<std::int64_t>(shape_b.size());
  shape_lengths aligned = shape_b;
  while (!aligned.empty() && aligned.back() == 1) aligned.pop_back();
  if (axis > 0) {
    const auto lead =
        static_cast<std::size_t>(std::min<std::int64_t>(axis, static_cast<std::int64_t>(rank_a)));
    aligned.insert(aligned.begin(), lead, 1);
  }
  if (aligned.size() < rank_a) aligned.resize(rank_a, 1);
  axis_alignment result;
  result.broadcast_axes.assign(rank_a, false);
  for (std::size_t k = 0; k < rank_a; ++k) {
    // Ones inside b count as broadcast axes too, so reduced_shape keeps just the lengths other
    // than 1, in order.
    if (aligned[k] == 1) {
      result.broadcast_axes[k] = true;
    } else {
      result.reduced_shape.push_back(aligned[k]);
    }
  }
  return result;
}

#define INFERIUM_BINARY_KERNEL_MEMBERS(T, F)                                                       \
  void numpy_broadcast_binary_kernel(const T* a, const T* b, T* out, const shape_lengths& shape_a, \
                                     const shape_lengths& shape_b, F f) {                          \
    numpy_broadcast_walk(a, b, out, shape_a, shape_b, f);                                          \
  }                                                                                                \
  void axis_broadcast_binary_kernel(const T* a, const T* b, T* out, const shape_lengths& shape_a,  \
                                    const shape_lengths& shape_b, std::int64_t axis, F f) {        \
    axis_broadcast_walk(a, b, out, shape_a, shape_b, axis, f);                                     \
  }

INFERIUM_BINARY_KERNEL_MEMBERS(std::uint8_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint16_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint32_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint64_t, u64_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(float, f32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(double, f64_binary_function)

#undef INFERIUM_BINARY_KERNEL_MEMBERS

void functor_elementwise_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                                std::uint64_t count, u32_binary_function f) {
  // Both operands are read before the store, so out may be the same buffer as a or b.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
}

void functor_elementwise_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                                std::uint64_t count, u64_binary_function f) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
}

}  // namespace inferium::ops
