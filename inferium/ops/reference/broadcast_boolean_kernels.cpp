/*
 * Defines the broadcasting kernels that write one result byte per element pair. Overloads taking a
 * predicate pass that pointer to the shared walk, and those without one pass a local equality
 * functor instead. The flat kernel at the end needs no shapes and loops directly.
 */
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

#include "inferium/ops/reference/broadcast_walk.hpp"

namespace inferium::ops {

namespace {

// A function object rather than a pointer: its type fixes the comparison at compile time, so the
// walk instantiated with it can inline the test instead of making an indirect call per element.
template <typename T>
struct ieee_equal {
  std::uint8_t operator()(T x, T y) const { return x == y ? 1 : 0; }
};

}  // namespace

#define INFERIUM_BOOLEAN_NUMPY_MEMBER(T, F)                                                              \
  void numpy_broadcast_boolean_kernel(const T* a, const T* b, std::uint8_t* out,                         \
                                      const shape_lengths& shape_a, const shape_lengths& shape_b, F f) { \
    numpy_broadcast_walk(a, b, out, shape_a, shape_b, f);                                                \
  }
// Kept apart from the right-aligned macro because the two are expanded for different type lists:
// std::uint8_t gets no axis-aligned member here.
#define INFERIUM_BOOLEAN_AXIS_MEMBER(T, F)                                                       \
  void axis_broadcast_boolean_kernel(const T* a, const T* b, std::uint8_t* out,                  \
                                     const shape_lengths& shape_a, const shape_lengths& shape_b, \
                                     std::int64_t axis, F f) {                                   \
    axis_broadcast_walk(a, b, out, shape_a, shape_b, axis, f);                                   \
  }

// Each F must accept T without losing bits, which is why 64-bit inputs need their own predicate
// type. Double has no line here, as its overloads exist only with built-in equality.
INFERIUM_BOOLEAN_NUMPY_MEMBER(std::uint8_t, u32_predicate)
INFERIUM_BOOLEAN_NUMPY_MEMBER(std::uint16_t, u32_predicate)
INFERIUM_BOOLEAN_NUMPY_MEMBER(std::uint32_t, u32_predicate)
INFERIUM_BOOLEAN_NUMPY_MEMBER(std::uint64_t, u64_predicate)
INFERIUM_BOOLEAN_NUMPY_MEMBER(float, f32_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBER(std::uint16_t, u32_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBER(std::uint32_t, u32_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBER(std::uint64_t, u64_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBER(float, f32_predicate)

#undef INFERIUM_BOOLEAN_NUMPY_MEMBER
#undef INFERIUM_BOOLEAN_AXIS_MEMBER

void numpy_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b) {
  // Picked by overload resolution when the caller leaves out the predicate.
  numpy_broadcast_walk(a, b, out, shape_a, shape_b, ieee_equal<float>{});
}

void numpy_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b) {
  numpy_broadcast_walk(a, b, out, shape_a, shape_b, ieee_equal<double>{});
}

void axis_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis) {
  // The axis goes to the walk unresolved, -1 included.
  axis_broadcast_walk(a, b, out, shape_a, shape_b, axis, ieee_equal<float>{});
}

void axis_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis) {
  axis_broadcast_walk(a, b, out, shape_a, shape_b, axis, ieee_equal<double>{});
}

// Compares values, not bit patterns, so it can't be replaced by a memory compare: a = {0, NaN}, b
// = {-0, NaN} gives {1, 0}. A count of 0 touches no buffer.
void equal_f32_flat_kernel(const float* a, const float* b, std::uint8_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = a[i] == b[i] ? 1 : 0;
}

}  // namespace inferium::ops
