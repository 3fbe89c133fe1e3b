#pragma once
// Limits every element to a closed range: out = lo where x < lo, else hi where x > hi, else x. The
// lower test comes first, so a NaN passes through unchanged.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"

namespace inferium::ops {

// The element types clamp has kernels for.
using clamp_types =
    core::element_code_list<core::element_code::f32, core::element_code::i8, core::element_code::i16,
                            core::element_code::i32, core::element_code::i64, core::element_code::u8,
                            core::element_code::u16, core::element_code::u32, core::element_code::u64>;

// The bounds of the range [min, max] in an element type: for f32 the nearest floats; for integer
// types ceil(min) and floor(max), each saturated to the type's range.
template <typename T>
struct clamp_bounds {
  T lo;
  T hi;
};
template <typename T>
clamp_bounds<T> clamp_bounds_of(double min, double max);

template <typename T>
void clamp_kernel(const T* input, T* output, std::uint64_t count, T lo, T hi);

}  // namespace inferium::ops
